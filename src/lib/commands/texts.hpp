#pragma once
// Every text the command core puts in front of the page, in one place. The argument errors are
// records/args.hpp's; the system's error texts come from os::sys_error.
#include <string>
#include <string_view>

namespace qx {

inline constexpr const char* kNoAppState = "estado do aplicativo ausente";
inline constexpr const char* kOutsideCache = "caminho fora do cache";
inline constexpr const char* kProgramNotFound = "programa não encontrado";
inline constexpr const char* kNoHomeFolder = "pasta pessoal do usuário não encontrada";

// "Command {name} not found": what the shell answers for a name the handler did not take.
[[nodiscard]] inline std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

// The reason given when a command that reads values was sent raw bytes.
[[nodiscard]] inline std::string bytes_payload_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// A program that could not be started: Failed to execute child process “{argv0}” ({reason}).
[[nodiscard]] inline std::string cannot_execute_text(std::string_view argv0, std::string_view reason) {
  return "Failed to execute child process \xe2\x80\x9c" + std::string(argv0) + "\xe2\x80\x9d (" + std::string(reason) +
         ")";
}

}  // namespace qx
