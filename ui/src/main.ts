import { createApp } from 'vue'
import App from './App.vue'
import './style.css'
import { useStore } from './store'
import { listenAnalysisEvents } from './faces/analysis'

const store = useStore()
// The image phase's events are heard for the page's whole life.
void listenAnalysisEvents(store)

// Automated runs reach the page through a small surface; a person's window never has it.
if (navigator.webdriver) void import('./test-surface').then((m) => m.installTestSurface(store))

createApp(App).mount('#app')
