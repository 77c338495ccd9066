// Theme, font size, splitter sizes and the layout derived from the window's size.
import { computed, reactive, ref, watch } from 'vue'
import {
  KLUCE,
  ZAKLADNE_PISMO,
  citaj,
  citajPismo,
  citajRozmery,
  citajTemu,
  jeTmava,
  obmedz,
  zapis,
  zmenPismo,
} from '../pomocky/ulozisko.js'

export function vytvorNastavenia({ ulozisko = globalThis.localStorage, okno = globalThis.window } = {}) {
  const tema = ref(citajTemu(citaj(ulozisko, KLUCE.tema)))
  const hodina = ref(new Date().getHours())
  const pismo = ref(citajPismo(citaj(ulozisko, KLUCE.pismo)))
  const rozmery = reactive(citajRozmery(citaj(ulozisko, KLUCE.rozmery)))
  const sirka = ref(okno?.innerWidth ?? 1180)
  const vyska = ref(okno?.innerHeight ?? 760)
  const tahanie = ref(null) // {ktory, x, y, hodnota, sirkaStredu}

  const tmava = computed(() => jeTmava(tema.value, hodina.value))
  const prekryv = computed(() => sirka.value < 900)
  const kompaktne = computed(() => sirka.value < 1100)
  const uzke = computed(() => sirka.value < 1000)

  const koren = okno?.document?.documentElement
  watch(
    tmava,
    (t) => {
      koren?.setAttribute('data-tema', t ? 'tmava' : 'svetla')
    },
    { immediate: true },
  )
  watch(
    pismo,
    (p) => {
      if (koren) koren.style.fontSize = `${p}px`
      zapis(ulozisko, KLUCE.pismo, String(p))
    },
    { immediate: true },
  )

  function zvolTemu(t) {
    tema.value = t
    zapis(ulozisko, KLUCE.tema, t)
  }

  const zvacsiPismo = () => (pismo.value = zmenPismo(pismo.value, 1))
  const zmensiPismo = () => (pismo.value = zmenPismo(pismo.value, -1))
  const obnovPismo = () => (pismo.value = ZAKLADNE_PISMO)

  function precitajOkno() {
    sirka.value = okno.innerWidth
    vyska.value = okno.innerHeight
  }

  function zacniTahanie(ktory, e, sirkaStredu) {
    e.preventDefault()
    tahanie.value = { ktory, x: e.clientX, y: e.clientY, hodnota: rozmery[ktory], sirkaStredu }
  }

  function pohybTahania(e) {
    const t = tahanie.value
    if (!t) return
    const dx = e.clientX - t.x
    const dy = e.clientY - t.y
    if (t.ktory === 'bocny') rozmery.bocny = obmedz(t.hodnota + dx, 160, 480)
    else if (t.ktory === 'lavy') rozmery.lavy = obmedz(t.hodnota + (dx / (t.sirkaStredu || 1)) * 100, 20, 80)
    else rozmery.spodok = obmedz(t.hodnota - dy, 90, 520)
  }

  function koniecTahania() {
    if (!tahanie.value) return
    tahanie.value = null
    zapis(ulozisko, KLUCE.rozmery, JSON.stringify({ ...rozmery }))
  }

  return {
    tema,
    hodina,
    pismo,
    rozmery,
    sirka,
    vyska,
    tahanie,
    tmava,
    prekryv,
    kompaktne,
    uzke,
    zvolTemu,
    zvacsiPismo,
    zmensiPismo,
    obnovPismo,
    precitajOkno,
    zacniTahanie,
    pohybTahania,
    koniecTahania,
  }
}
