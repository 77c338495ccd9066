// The bridge between the --mcp process and the running application.
#pragma once
#include <filesystem>
#include <utility>

namespace tarvenida {

// True exactly when APP_SANDBOX_CONTAINER_ID is present in the environment (any value).
bool je_sandbox();

// The bridge socket path, then the path of claude-most.json in the data folder.
std::pair<std::filesystem::path, std::filesystem::path> cesty_mostu();

}  // namespace tarvenida
