// A stand-in for the tool runner, registered by the test host when TARVENIDA_TEST_NASTROJE
// is "nahradnik", so the bridge can be driven end to end before and beside the real tools.
//
// Every tool but ftp_priebeh is one action: reported running, then done, through the same
// reporting callable the runner uses. Arguments steer it:
//   kroky: N, pauza_ms: M   N progress reports of 100 bytes each, M ms apart
//   cakaj_ms: M             waits M ms before answering
//   povolenie: true         asks the user's approval first (answer "zamietnuté" when refused)
//   chyba: "text"           answers ok false with the text
// The answer is "nahradník: <tool> <arguments as compact JSON>".
#pragma once

namespace tarvenida::testhost {

void zaregistruj_nahradnika();

}  // namespace tarvenida::testhost
