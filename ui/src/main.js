import { createApp } from 'vue'
import App from './App.vue'
import './styl.css'

createApp(App).mount('#app')
