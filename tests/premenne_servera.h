// The environment the test script gives the tests of the real servers (tests/peers/*.sh).
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "pomocky.h"

namespace tarvenida::test {

// A variable the test cannot run without: a missing one fails the test.
inline std::string povinna_premenna(const char* meno) {
    std::string v = premenna_prostredia(meno);
    if (v.empty()) ADD_FAILURE() << meno << " is not set: run the tests through scripts/test (tests/peers/*.sh)";
    return v;
}

}  // namespace tarvenida::test
