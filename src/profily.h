// Connection profiles and the program's data folder.
#pragma once
#include <filesystem>
#include <string>

namespace tarvenida {

// HOME when set and not empty, else the user database's home; empty when neither gives one.
std::string domovsky_priecinok();
// `Library/Application Support/tarvenida` under the home folder (`tarvenida` in the working
// directory with no home), created with its parents on every call; a failure is ignored.
std::filesystem::path datovy_priecinok();

}  // namespace tarvenida
