#pragma once
// The window's own texts, shown when the page itself cannot be.
#include <string_view>

namespace qx::desktop {

// Logged when the page's process ends without being asked to: the reason and what follows.
inline constexpr std::string_view kMsgPageEnded = "o processo da página terminou: {}";
inline constexpr std::string_view kPageCrashed = "falha do processo da página";
inline constexpr std::string_view kPageOutOfMemory = "o processo da página excedeu o limite de memória";
inline constexpr std::string_view kReloading = "a página é recarregada";
inline constexpr std::string_view kGivingUp = "segunda falha em menos de um minuto; a página não é recarregada";

// Logged once when the window cannot keep its threads off real-time scheduling.
inline constexpr std::string_view kMsgThreadsNotOrdinary = "as threads da janela não puderam voltar à prioridade normal: {}";

// The window's error document after a second failure within a minute.
inline constexpr std::string_view kCrashTitle = "A janela parou de funcionar";
inline constexpr std::string_view kCrashAdvice =
    "O processo da página terminou duas vezes em menos de um minuto. Seus álbuns e marcações estão salvos; "
    "feche o Quillarix e abra-o de novo.";

}  // namespace qx::desktop
