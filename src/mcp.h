// The MCP stdio server of `tarvenida --mcp`.
#pragma once

namespace tarvenida {

// Runs the MCP server on standard input and output to the end; returns the exit status.
int spusti_mcp();

}  // namespace tarvenida
