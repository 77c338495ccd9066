/*
 * Reads standard input until end or a read error, then returns 0.
 */
#include "mcp.h"

#include <unistd.h>

namespace tarvenida {

int spusti_mcp() {
    char buf[4096];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    return 0;
}

}  // namespace tarvenida
