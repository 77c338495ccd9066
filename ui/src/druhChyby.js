// The page's questions about a failed call, asked of the kind the back end names beside the
// text (`ChybaVolania.druh`, shell.js); the words of the text are never read.

// The connection is gone (the queue stops on such errors).
export const jeStrataSpojenia = (chyba) => chyba?.druh === 'strata_spojenia'

// A lock refused the command.
export const jeOdmietnutieZamkom = (chyba) => chyba?.druh === 'zamok'

// The SSH server showed another key than the one remembered for it.
export const jeZmenenyKlucServera = (chyba) => chyba?.druh === 'zmeneny_kluc_servera'
