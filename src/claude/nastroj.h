// The seam between the bridge and the tool runner: the context of one tool call and the
// one registered callable that carries calls out.
#pragma once
#include <functional>
#include <string>

#include "claude/akcia.h"
#include "claude/most.h"
#include "claude/povolenie.h"
#include "zaklad/json.h"

namespace tarvenida {

// The context of one tool call; it lives as long as the call.
struct KontextNastroja {
    // The live event claude-akcia for one report (failures dropped).
    OznamAkcie oznam_akcie;
    // The approval prompt: true when the user allowed the action (or asking is off).
    std::function<bool(Ziadost)> povolenie;
    // The bridge's progress queue; null when the client asked for no progress lines.
    KanalPriebehu kanal_priebehu;
};

// Carries out one tool call; blocks until the tool has ended.
using VykonajNastroj =
    std::function<VysledokNastroja(const std::string& nastroj, const JsonMapa& argumenty, KontextNastroja& kontext)>;

// The runner the bridge hands its calls to; the last one registered counts. Until one is
// registered every tool is answered as unknown.
void zaregistruj_vykonavatela(VykonajNastroj vykonaj);

// The tool-dispatch callable of the application's bridge: builds each call's context from
// the application's event sender and attention request, then runs the registered runner.
ZavolajNastroj nastroj_z_mostu(PosliUdalost posli, std::function<void()> pozornost);

}  // namespace tarvenida
