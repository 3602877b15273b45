// The shortcut sheet's lines and the settings dialog's texts.

export function modSign(userAgent: string): string {
  return userAgent.includes('Mac') ? '⌘' : 'Ctrl'
}

export interface Shortcut { what: string; keys: string }
export interface ShortcutSection { label: string; lines: Shortcut[] }

export function shortcutSections(mod: string): ShortcutSection[] {
  return [
    { label: 'Navegação', lines: [
      { what: 'Foto anterior / próxima', keys: '← →' },
      { what: 'Grade', keys: 'G' },
      { what: 'Comparar', keys: 'C' },
      { what: 'Lupa', keys: 'E ou Enter' },
      { what: 'Editar', keys: 'D' },
      { what: 'Voltar / limpar seleção', keys: 'Esc' },
      { what: 'Buscar', keys: `${mod} K` },
    ] },
    { label: 'Seleção', lines: [
      { what: 'Escolher', keys: 'P' },
      { what: 'Rejeitar', keys: 'X' },
      { what: 'Voltar para a decisão da IA', keys: 'U' },
      { what: 'Nota em estrelas', keys: '0 – 5' },
      { what: 'Cor: vermelho, amarelo, verde, azul', keys: '6 7 8 9' },
      { what: 'Marcar para o lote', keys: 'Espaço' },
      { what: 'Marcar todas visíveis', keys: `${mod} A` },
    ] },
    { label: 'Ferramentas', lines: [
      { what: 'Modo spray', keys: 'S' },
      { what: 'Edição automática (em Editar)', keys: 'A' },
      { what: 'Copiar / colar ajustes', keys: `${mod} ⇧ C / V` },
      { what: 'Ver o antes', keys: '\\' },
      { what: 'Antes | Depois lado a lado', keys: 'Y' },
      { what: 'Rostos na lupa', keys: 'F' },
      { what: 'Zoom na lupa', keys: 'Z' },
      { what: 'Exportar', keys: `${mod} E` },
      { what: 'Esta ajuda', keys: '?' },
    ] },
  ]
}

export function providerLabel(provider: unknown): string {
  return provider === 'movela' ? 'Movela' : 'vorn'
}

/** The account's second line: the e-mail when there is one, then the provider. */
export function accountLine(email: unknown, provider: unknown): string {
  return (typeof email === 'string' ? email : '') + ' · conta ' + providerLabel(provider)
}

export function versionLine(version: string): string {
  return 'Quillarix ' + version + ' · seleção e edição com IA local · os originais nunca são alterados.'
}

export const THEME_OPTIONS: readonly { key: 'dark' | 'light' | 'system'; label: string }[] = [
  { key: 'dark', label: 'Escuro' },
  { key: 'light', label: 'Claro' },
  { key: 'system', label: 'Sistema' },
]

export const SWITCHES: readonly { key: 'stack' | 'showNames' | 'faceAnalysis' | 'precise'; title: string; note: string }[] = [
  { key: 'stack', title: 'Empilhar parecidas', note: 'Mostra só a melhor de cada sequência, com o contador +N.' },
  { key: 'showNames', title: 'Mostrar nome do arquivo', note: '' },
  { key: 'faceAnalysis', title: 'Analisar rostos e olhos', note: 'Roda localmente na GPU. Desligar acelera a análise, mas não detecta olhos fechados.' },
  { key: 'precise', title: 'Detecção precisa', note: 'Acha rostos menores (grupos e planos abertos). Um pouco mais lenta.' },
]
