// Connection records and status changes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace tarvenida {

// One status change of one connection, reported to the front end as the event `spojenie`.
struct ZmenaSpojenia {
    struct Obnovujem { std::string dovod; };
    struct Obnovene {};
    struct Zlyhalo { std::string chyba; };
    struct Uspane {};
    std::variant<Obnovujem, Obnovene, Zlyhalo, Uspane> zmena;
};

struct Spojenie;  // one connection's record, behind its own lock

// One entry of the connection table.
struct OtvoreneSpojenie {
    std::string protokol;
    std::string host;
    std::string pouzivatel;
    uint16_t port = 0;
    std::shared_ptr<Spojenie> spojenie;
    bool pre_claude = false;
};

}  // namespace tarvenida
