#include "claude/mcp.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "claude/dennik.h"
#include "claude/most.h"
#include "claude/nastroje.h"
#include "claude/tabulka_nastrojov.h"
#include "zaklad/fd.h"
#include "zaklad/konfiguracia.h"
#include "zaklad/striedanie.h"
#include "zaklad/text.h"

namespace tarvenida {

namespace {

constexpr std::string_view INSTRUKCIE =
    "Tarvenida — prístup Claude Code k FTP/SFTP, ktorý používateľ povolil v appke Tarvenida "
    "(okno Claude). Ide LEN cez bežiacu appku Tarvenida: keď nebeží, nástroje vrátia chybu — "
    "vtedy požiadaj používateľa, nech ju otvorí, a nič iné neskúšaj. Používateľ vidí "
    "každú akciu naživo v paneli Claude a môže mať zapnuté potvrdzovanie zápisu (vtedy "
    "volanie počká na jeho odpoveď). Najprv zavolaj ftp_pripojenia: uvidíš povolené "
    "pripojenia, koreň a čo smieš. Cesty na serveri píš relatívne ku koreňu (napr. "
    "app/model/X.php); absolútne musia byť pod koreňom, `..` sa odmieta. Nahrávanie VŽDY "
    "prepisuje existujúce súbory (cez dočasný názov a premenovanie) — okrem súborov a "
    "priečinkov, ktoré si používateľ vo Tarvenidi zamkol (tie sa preskočia). Mazať sa dá len "
    "obsah priečinkov na čistenie (ftp_vycisti_cache), ak to používateľ povolil. Volania nerob "
    "paralelne — Tarvenida ich aj tak vykoná po jednom (výnimka: ftp_priebeh odpovie hneď aj "
    "počas bežiacej akcie). Dlhé nahrávanie posiela priebeh; keď Claude Code volanie predsa "
    "preruší, Tarvenida v nahrávaní pokračuje — rovnaké nahrávanie nespúšťaj znova, stav "
    "a odhad času zisti cez ftp_priebeh. Heslo nikdy nedostaneš a nepýtaj si ho. Všetko, čo "
    "urobíš, používateľ vidí v denníku Tarvenide.";

// ---- one message ----

JsonMapa uspech(const JsonMapa& id, JsonMapa vysledok) {
    JsonMapa o = JsonMapa::object();
    o["id"] = id;
    o["jsonrpc"] = "2.0";
    o["result"] = std::move(vysledok);
    return o;
}

JsonMapa chyba_rpc(const JsonMapa& id, int kod, std::string sprava) {
    JsonMapa o = JsonMapa::object();
    o["error"] = JsonMapa{{"code", kod}, {"message", std::move(sprava)}};
    o["id"] = id;
    o["jsonrpc"] = "2.0";
    return o;
}

const JsonMapa* clen(const JsonMapa& o, const char* kluc) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(kluc);
    return it == o.end() ? nullptr : &*it;
}

JsonMapa inicializuj(const JsonMapa& parametre) {
    std::string_view verzia = PREDVOLENA_VERZIA;
    if (const JsonMapa* v = clen(parametre, "protocolVersion"); v && v->is_string()) {
        for (std::string_view znama : VERZIE_PROTOKOLU)
            if (v->get_ref<const std::string&>() == znama) verzia = znama;
    }
    JsonMapa r = JsonMapa::object();
    r["capabilities"] = JsonMapa{{"tools", JsonMapa{{"listChanged", false}}}};
    r["instructions"] = INSTRUKCIE;
    r["protocolVersion"] = verzia;
    r["serverInfo"] = JsonMapa{
        {"name", "tarvenida"}, {"title", "Tarvenida — prístup Claude Code k FTP"}, {"version", kVerziaAppky}};
    return r;
}

// The tool result; nothing when the shutdown cut the call off.
std::optional<JsonMapa> volaj_nastroj(const JsonMapa& parametre, KontextSpravy& k) {
    std::string meno;
    if (const JsonMapa* n = clen(parametre, "name"); n && n->is_string()) meno = n->get<std::string>();
    JsonMapa argumenty = JsonMapa::object();
    if (const JsonMapa* a = clen(parametre, "arguments")) argumenty = *a;
    std::optional<JsonMapa> token;
    if (const JsonMapa* meta = clen(parametre, "_meta"); meta && meta->is_object())
        token = token_priebehu(clen(*meta, "progressToken"));

    VysledokMostu v;
    if (!najdi_nastroj(meno)) {
        // Refused here, whether the application runs or not, and journaled as what it is.
        v.text = neznamy_nastroj(meno);
        novy_zaznam(meno, text_argumentu(argumenty, "profil"), "", false, v.text);
    } else if (token) {
        StavOznamovania stav;
        const PosliMcp& posli = k.posli;
        PrijimacPriebehu priebeh = [&stav, &token, &posli](const JsonMapa& hodnota) {
            posli_priebeh(stav, *token, posli, hodnota);
        };
        v = volaj_most(meno, argumenty, &priebeh, k.mosty);
    } else {
        v = volaj_most(meno, argumenty, nullptr, k.mosty);
    }
    if (v.zrusene) return std::nullopt;
    JsonMapa obsah = JsonMapa::array();
    obsah.push_back(JsonMapa{{"text", std::move(v.text)}, {"type", "text"}});
    return JsonMapa{{"content", std::move(obsah)}, {"isError", !v.ok}};
}

// ---- the process: writer, tasks, reading ----

// Standard output behind one lock, so every message is one whole line.
class ZapisovacMcp {
public:
    void zapis(const JsonMapa& sprava) {
        std::string riadok = tarvenida::zapis(sprava);
        riadok.push_back('\n');
        std::lock_guard z(zamok_);
        // A failed write means the client has gone: the message is lost.
        (void)zapis_vsetko(STDOUT_FILENO, riadok);
    }

private:
    std::mutex zamok_;
};

void mcp_riadok(const std::string& riadok, ZapisovacMcp& zapisovac, OtvoreneMosty& mosty) {
    PosliMcp posli = [&zapisovac](const JsonMapa& j) { zapisovac.zapis(j); };
    auto hodnota = citaj_mapu(riadok);
    if (!hodnota.ok()) {
        zapisovac.zapis(chyba_rpc(nullptr, -32700, "zlý JSON: " + hodnota.chyba()));
        return;
    }
    KontextSpravy k{posli, &mosty};
    if (hodnota->is_array()) {
        JsonMapa odpovede = JsonMapa::array();
        for (const auto& prvok : *hodnota) {
            auto o = mcp_spracuj(prvok, k);
            if (k.zrusene) return;
            if (o) odpovede.push_back(std::move(*o));
        }
        if (!odpovede.empty()) zapisovac.zapis(odpovede);
        return;
    }
    auto o = mcp_spracuj(*hodnota, k);
    if (o && !k.zrusene) zapisovac.zapis(*o);
}

// Unicode white space, as a blank line may hold it.
bool je_medzera(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// For valid UTF-8 only.
bool len_medzery(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t dlzka = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = dlzka == 1 ? b : dlzka == 2 ? (b & 0x1F) : dlzka == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < dlzka; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        if (!je_medzera(c)) return false;
        i += dlzka;
    }
    return true;
}

// Lines of standard input: the line feed removed, and a carriage return just before it.
class CitacRiadkov {
public:
    explicit CitacRiadkov(int fd) : fd_(fd) {}

    // The next line; nothing at end of input or on a read error.
    std::optional<std::string> dalsi() {
        for (;;) {
            if (auto lf = buf_.find('\n', hladaj_od_); lf != std::string::npos) {
                std::string riadok = buf_.substr(0, lf);
                buf_.erase(0, lf + 1);
                hladaj_od_ = 0;
                if (!riadok.empty() && riadok.back() == '\r') riadok.pop_back();
                return riadok;
            }
            hladaj_od_ = buf_.size();
            if (koniec_) {
                if (buf_.empty()) return std::nullopt;
                std::string riadok = std::move(buf_);  // a last line without its line feed
                buf_.clear();
                hladaj_od_ = 0;
                return riadok;
            }
            char kus[65536];
            Vysledok<std::size_t> n = citaj_raz(fd_, kus, sizeof kus);
            if (!n.ok()) return std::nullopt;  // a read error ends the input where it is
            if (*n == 0)
                koniec_ = true;
            else
                buf_.append(kus, *n);
        }
    }

private:
    int fd_;
    std::string buf_;
    std::size_t hladaj_od_ = 0;
    bool koniec_ = false;
};

// What the threads handling standard input share.
struct VstupMcp {
    explicit VstupMcp(int fd) : citac(fd) {}
    CitacRiadkov citac;  // read only by the thread whose turn it is
    ZapisovacMcp zapisovac;
    OtvoreneMosty mosty;
};

// Threads kept reading between lines; more end after their line.
constexpr std::size_t NAJVIAC_CITATELOV = 2;

// Every line is handled on a thread of its own, the reading passed from thread to thread
// (`Striedanie`), so ftp_priebeh and the end of input are always seen while calls wait.
// At the end of input the bridge calls in flight are cut and end without answering; true
// when they ended within the time given.
bool obsluz_vstup(int fd, std::chrono::seconds najviac) {
    auto vstup = std::make_shared<VstupMcp>(fd);
    auto striedanie = Striedanie::vytvor(
        [vstup]() -> std::optional<Striedanie::Praca> {
            for (;;) {
                std::optional<std::string> riadok = vstup->citac.dalsi();
                if (!riadok || !je_utf8(*riadok)) return std::nullopt;
                if (len_medzery(*riadok)) continue;
                return [vstup, r = std::move(*riadok)] { mcp_riadok(r, vstup->zapisovac, vstup->mosty); };
            }
        },
        NAJVIAC_CITATELOV);
    striedanie->spusti();
    striedanie->cakaj_na_koniec();
    vstup->mosty.zavri_vsetky();
    return striedanie->cakaj_na_pracu(najviac);
}

}  // namespace

std::string_view instrukcie_mcp() { return INSTRUKCIE; }

JsonMapa zoznam_nastrojov() {
    JsonMapa n = JsonMapa::array();
    for (const NastrojClaude& t : nastroje_claude()) n.push_back(popis_pre_mcp(t));
    return n;
}

std::optional<JsonMapa> token_priebehu(const JsonMapa* v) {
    if (v && (v->is_string() || v->is_number_integer())) return *v;
    return std::nullopt;
}

void posli_priebeh(StavOznamovania& stav, const JsonMapa& token, const PosliMcp& posli, const JsonMapa& hodnota,
                   std::optional<StavOznamovania::Hodiny::time_point> teraz) {
    const JsonMapa* p = clen(hodnota, "progress");
    uint64_t priebeh = 0;
    if (p && p->is_number_unsigned())
        priebeh = p->get<uint64_t>();
    else if (p && p->is_number_integer() && p->get<int64_t>() >= 0)
        priebeh = uint64_t(p->get<int64_t>());
    else
        return;
    {
        std::lock_guard z(stav.zamok);
        const auto cas = teraz ? *teraz : StavOznamovania::Hodiny::now();
        if (stav.posledny_priebeh && priebeh <= *stav.posledny_priebeh) return;
        if (stav.posledne_odoslane && cas - *stav.posledne_odoslane < stav.interval) return;
        stav.posledny_priebeh = priebeh;
        stav.posledne_odoslane = cas;
    }
    const JsonMapa* sprava = clen(hodnota, "message");
    const JsonMapa* spolu = clen(hodnota, "total");
    JsonMapa parametre = JsonMapa::object();
    parametre["message"] = sprava ? *sprava : JsonMapa(nullptr);
    parametre["progress"] = priebeh;
    parametre["progressToken"] = token;
    parametre["total"] = spolu ? *spolu : JsonMapa(nullptr);
    posli(JsonMapa{{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", std::move(parametre)}});
}

std::optional<JsonMapa> mcp_spracuj(const JsonMapa& sprava, KontextSpravy& k) {
    const JsonMapa* id = clen(sprava, "id");
    if (!id) return std::nullopt;  // a notification, or not a message at all
    std::string metoda;
    if (const JsonMapa* m = clen(sprava, "method"); m && m->is_string()) metoda = m->get<std::string>();
    const JsonMapa* p = clen(sprava, "params");
    const JsonMapa parametre = p ? *p : JsonMapa(nullptr);

    if (metoda == "initialize") return uspech(*id, inicializuj(parametre));
    if (metoda == "ping") return uspech(*id, JsonMapa::object());
    if (metoda == "tools/list") return uspech(*id, JsonMapa{{"tools", zoznam_nastrojov()}});
    if (metoda == "tools/call") {
        auto vysledok = volaj_nastroj(parametre, k);
        if (!vysledok) {
            k.zrusene = true;  // the input ended while it waited: no answer
            return std::nullopt;
        }
        return uspech(*id, std::move(*vysledok));
    }
    if (metoda == "prompts/list") return uspech(*id, JsonMapa{{"prompts", JsonMapa::array()}});
    if (metoda == "resources/list") return uspech(*id, JsonMapa{{"resources", JsonMapa::array()}});
    return chyba_rpc(*id, -32601, "neznáma metóda " + metoda);
}

int spusti_mcp() {
    // Threads stand in for the async runtime: each line is a task handled on a thread, so
    // there is nothing to build that could fail here.
    if (!obsluz_vstup(STDIN_FILENO, std::chrono::seconds(10))) {
        // A task stuck where nothing can reach it: leave without running exit handlers
        // under its feet.
        std::_Exit(0);
    }
    return 0;
}

}  // namespace tarvenida
