// The page's questions about a failed call, asked of the kind and the values the back end
// sends beside the text (`ChybaVolania`, shell.js); the words of the text are never read.

// The connection is gone (the queue stops on such errors).
export const jeStrataSpojenia = (chyba) => chyba?.druh === 'strata_spojenia'

// A lock refused the command.
export const jeOdmietnutieZamkom = (chyba) => chyba?.druh === 'zamok'

// A lock on exactly that file refused it (not one on a folder around it).
export const jeZamknutySubor = (chyba) => jeOdmietnutieZamkom(chyba) && chyba.zamok === 'subor'

// What the call names is not there (for a login by profile: the keyring holds no password).
export const jeNenajdene = (chyba) => chyba?.druh === 'nenajdene'

// The SSH server showed another key than the one remembered for it.
export const jeZmenenyKlucServera = (chyba) => chyba?.druh === 'zmeneny_kluc_servera'

// That server's keys as the back end sent them, {ulozeny, ponuknuty, sprava}; null for any
// other error, and for one that came without them.
export const zmenenyKluc = (chyba) => (jeZmenenyKlucServera(chyba) ? (chyba.kluc ?? null) : null)
