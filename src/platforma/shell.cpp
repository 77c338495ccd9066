#include "platforma/shell.h"

namespace tarvenida::platforma {

struct Kontext {};

std::shared_ptr<Kontext> vytvor_kontext() { return std::make_shared<Kontext>(); }

Vysledok<void> spusti_shell(std::shared_ptr<Kontext>, Haky) { return Chyba{"okno ešte nie je k dispozícii"}; }

}  // namespace tarvenida::platforma
