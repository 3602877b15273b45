#pragma once
// Every text the login session and the web-API call put in front of the page, in one place.
#include <string>
#include <string_view>

namespace qx::auth {

inline constexpr std::string_view kStorePrefix = "cofre do sistema: ";  // before the store's own text
inline constexpr const char* kUnknownProvider = "provedor desconhecido";
inline constexpr const char* kInvalidApiPath = "caminho inválido";
inline constexpr const char* kMethodNotSupported = "método não suportado";
inline constexpr const char* kSessionExpired = "sessão expirada";
inline constexpr const char* kNoConnection = "sem conexão com o servidor";
inline constexpr const char* kReplyTooLarge = "resposta do servidor grande demais (mais de 16 MiB)";
inline constexpr const char* kOutOfMemory = "memória insuficiente";

// The request could not be formed: "builder error for url ({url})".
[[nodiscard]] inline std::string builder_error_text(std::string_view url) {
  return "builder error for url (" + std::string(url) + ")";
}
// A redirect was refused: "error following redirect for url ({url})".
[[nodiscard]] inline std::string redirect_error_text(std::string_view url) {
  return "error following redirect for url (" + std::string(url) + ")";
}
// Anything else on the way: "error sending request for url ({url})".
[[nodiscard]] inline std::string sending_error_text(std::string_view url) {
  return "error sending request for url (" + std::string(url) + ")";
}
// No thread for the call: "task: {reason}".
[[nodiscard]] inline std::string task_error_text(std::string_view reason) { return "task: " + std::string(reason); }

}  // namespace qx::auth
