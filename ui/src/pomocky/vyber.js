// Selection in a pane by clicks with Shift and Ctrl (Cmd), over the rows as shown.

// Answers the new selection (a Set of names) and anchor.
export function klikNaRiadok({ vybrane, kotva, zobrazene, nazov, shift = false, ctrl = false }) {
  if (shift && kotva != null) {
    const i = zobrazene.indexOf(kotva)
    const j = zobrazene.indexOf(nazov)
    if (i >= 0 && j >= 0) {
      const rozsah = zobrazene.slice(Math.min(i, j), Math.max(i, j) + 1)
      const nove = ctrl ? new Set([...vybrane, ...rozsah]) : new Set(rozsah)
      return { vybrane: nove, kotva }
    }
  }
  if (ctrl) {
    const nove = new Set(vybrane)
    if (nove.has(nazov)) nove.delete(nazov)
    else nove.add(nazov)
    return { vybrane: nove, kotva: nazov }
  }
  return { vybrane: new Set([nazov]), kotva: nazov }
}
