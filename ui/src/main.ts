import { createApp, watch } from 'vue'
import App from './App.vue'
import { useStore } from './store'
import { applyTheme } from './screens/theme'
import './style.css'
import { listenAnalysisEvents } from './faces/analysis'

const store = useStore()
// The image phase's events are heard for the page's whole life.
void listenAnalysisEvents(store)

// The theme is on the document before the first picture, and follows the preference.
watch(() => store.state.theme, applyTheme, { immediate: true, flush: 'sync' })

// Automated runs reach the page through a small surface; a person's window never has it.
if (navigator.webdriver) void import('./test-surface').then((m) => m.installTestSurface(store))

createApp(App).mount('#app')
