#include "spojenia/vzdialene.h"

#include <algorithm>

#include "protokoly/ftp/ftp.h"
#include "protokoly/sftp/sftp.h"
#include "spojenia/spojenie.h"

namespace tarvenida {

// ---------------------------------------------------------------- reconnecting operations

namespace {

Vysledok<std::vector<Polozka>> zoznam_na_sedeni(Sedenie& se, const std::string& cesta) {
    if (FtpSedenie* f = se.ftp()) return zoznam_ftp(*f, cesta);
    return zoznam_sftp(*se.sftp(), cesta);
}

OperacieMazania mazanie_ftp(FtpSedenie& f) {
    return {[&f](const std::string& p) { return zoznam_ftp(f, p); },
            [&f](const std::string& p) { return zmaz_subor_ftp(f, p); },
            [&f](const std::string& p) { return zmaz_priecinok_ftp(f, p); }};
}

OperacieMazania mazanie_sftp(SftpSedenie& s) {
    return {[&s](const std::string& p) { return zoznam_sftp(s, p); },
            [&s](const std::string& p) { return zmaz_sftp(s, p); },
            [&s](const std::string& p) { return zmaz_priecinok_sftp(s, p); }};
}

// True when the listing of the path's folder shows the path's name as a symbolic link; a
// listing that fails or leaves the name out tells nothing.
bool je_odkaz_v_zozname_ftp(FtpSedenie& f, const std::string& cesta) {
    const size_t lomka = cesta.rfind('/');
    const std::string rodic = lomka == std::string::npos ? "." : lomka == 0 ? "/" : cesta.substr(0, lomka);
    const std::string meno = lomka == std::string::npos ? cesta : cesta.substr(lomka + 1);
    if (meno.empty()) return false;
    auto zoznam = zoznam_ftp(f, rodic);
    if (!zoznam.ok()) return false;
    return std::any_of(zoznam->begin(), zoznam->end(), [&](const Polozka& p) { return p.nazov == meno && p.odkaz; });
}

}  // namespace

Vysledok<std::vector<Polozka>> zoznam_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](Sedenie& se) { return zoznam_na_sedeni(se, cesta); });
}

Vysledok<void> vytvor_priecinok_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](Sedenie& se) -> Vysledok<void> {
        if (FtpSedenie* f = se.ftp()) return vytvor_priecinok_ftp(*f, cesta);
        return vytvor_priecinok_sftp(*se.sftp(), cesta);
    });
}

Vysledok<void> premenuj_s_obnovou(Spojenie& s, const std::string& stara, const std::string& nova) {
    return s_obnovou(s, [&](Sedenie& se) -> Vysledok<void> {
        if (FtpSedenie* f = se.ftp()) return premenuj_ftp(*f, stara, nova);
        return premenuj_sftp(*se.sftp(), stara, nova);
    });
}

Vysledok<std::string> premenuj_prepisom(Spojenie& s, const std::string& stara, const std::string& nova) {
    return s_obnovou(s, [&](Sedenie& se) -> Vysledok<std::string> {
        if (FtpSedenie* f = se.ftp()) {
            auto r = premenuj_ftp(*f, stara, nova);
            if (r.ok()) return std::string("premenovanie");
            if (je_vypadok(r.chyba())) return r.chyba_hodnota();
            // A server that will not rename over a file: the target goes first.
            auto z = zmaz_subor_ftp_s_cestou(*f, nova);
            if (!z.ok() && je_vypadok(z.chyba())) return z.chyba_hodnota();
            auto d = premenuj_ftp(*f, stara, nova);
            if (!d.ok()) return d.chyba_hodnota();
            return std::string("zmazanie+premenovanie");
        }
        return premenuj_prepisom_sftp(*se.sftp(), stara, nova, [](const std::string& t) { return je_vypadok(t); });
    });
}

Vysledok<uint64_t> velkost_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_obnovou(s, [&](Sedenie& se) -> Vysledok<uint64_t> {
        if (FtpSedenie* f = se.ftp()) return velkost_ftp(*f, cesta);
        return velkost_sftp(*se.sftp(), cesta);
    });
}

Vysledok<void> zmaz_s_obnovou(Spojenie& s, const std::string& cesta, bool priecinok) {
    // A folder delete first judges the path itself, never followed: when it names a link, the
    // link goes and the folder it points to is not entered. Without its trailing "/", which
    // would make the server resolve the link.
    std::string vrchol = cesta;
    while (vrchol.size() > 1 && vrchol.back() == '/') vrchol.pop_back();
    // After a reconnect the whole delete starts again on what is left.
    return s_obnovou(s, [&](Sedenie& se) -> Vysledok<void> {
        if (FtpSedenie* f = se.ftp()) {
            // FTP has no LSTAT, and a plain listing hides dot names: "DELE" removes a link (or
            // a file) and never a folder, so it is tried first. A refusal mostly means a
            // folder; a link the server would not remove, as its folder's listing shows, is
            // still never entered. A lost connection shows again in the listing that follows.
            if (priecinok) {
                auto d = zmaz_subor_ftp(*f, vrchol);
                if (d.ok()) return {};
                if (je_odkaz_v_zozname_ftp(*f, vrchol)) return Chyba{chyba_cesty(vrchol, d.chyba())};
            }
            return zmaz_rekurzivne_po_priecinkoch(mazanie_ftp(*f), cesta, priecinok);
        }
        SftpSedenie& sf = *se.sftp();
        if (!priecinok) return zmaz_sftp_s_cestou(sf, cesta);
        // An LSTAT that fails decides nothing: the listing that follows reports it.
        if (auto odkaz = je_odkaz_sftp(sf, vrchol); odkaz.ok() && *odkaz) return zmaz_sftp_s_cestou(sf, vrchol);
        return zmaz_rekurzivne_subory_najprv(mazanie_sftp(sf), cesta);
    });
}

namespace {

// The path goes in front of a removal's error after the retry rule has judged the bare text:
// a name such as "timeout" must not read as a lost connection. A second loss keeps its text.
Vysledok<void> s_cestou_po_obnove(Vysledok<void> v, const std::string& cesta) {
    if (v.ok() || v.chyba().starts_with("Spojenie sa prerušilo")) return v;
    return chyba(chyba_cesty(cesta, v.chyba()));
}

}  // namespace

Vysledok<void> zmaz_subor_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_cestou_po_obnove(s_obnovou(s, [&](Sedenie& se) -> Vysledok<void> {
                                  if (FtpSedenie* f = se.ftp()) return zmaz_subor_ftp(*f, cesta);
                                  return zmaz_sftp(*se.sftp(), cesta);
                              }),
                              cesta);
}

Vysledok<void> zmaz_prazdny_priecinok_s_obnovou(Spojenie& s, const std::string& cesta) {
    return s_cestou_po_obnove(s_obnovou(s, [&](Sedenie& se) -> Vysledok<void> {
                                  if (FtpSedenie* f = se.ftp()) return zmaz_priecinok_ftp(*f, cesta);
                                  return zmaz_priecinok_sftp(*se.sftp(), cesta);
                              }),
                              cesta);
}

// ---------------------------------------------------------------- commands

}  // namespace tarvenida
