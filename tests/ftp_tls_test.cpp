// FTPS against a scripted TLS server: every data connection's certificate is checked against
// the login's host too, not only the control connection's.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "protokoly/ftp/ftp.h"
#include "pomocky.h"
#include "skriptovany_ftp.h"

using namespace tarvenida;
using namespace tarvenida::test;

namespace {

struct Certifikat {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> kluc{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// A self-signed certificate for `san` ("IP:127.0.0.1", "DNS:elsewhere.test", ...).
Certifikat vyrob_certifikat(const char* cn, const char* san, long seriove) {
    Certifikat c;
    c.kluc.reset(EVP_EC_gen("P-256"));
    c.cert.reset(X509_new());
    X509* x = c.cert.get();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), seriove);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400);
    X509_set_pubkey(x, c.kluc.get());
    X509_NAME* meno = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(meno, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, meno);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    for (auto [nid, hodnota] : {std::pair{NID_subject_alt_name, san}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, hodnota);
        X509_add_ext(x, e, -1);
        X509_EXTENSION_free(e);
    }
    X509_sign(x, c.kluc.get(), EVP_sha256());
    return c;
}

std::string pem(const Certifikat& c) {
    std::unique_ptr<BIO, decltype(&BIO_free)> b(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(b.get(), c.cert.get());
    char* d = nullptr;
    long n = BIO_get_mem_data(b.get(), &d);
    return std::string(d, size_t(n));
}

using CtxPtr = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
CtxPtr serverovy_kontext(const Certifikat& c) {
    CtxPtr ctx(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
    SSL_CTX_use_certificate(ctx.get(), c.cert.get());
    SSL_CTX_use_PrivateKey(ctx.get(), c.kluc.get());
    return ctx;
}

// A control connection over TLS, one command line at a time.
struct TlsRiadky {
    SSL* ssl;
    std::string buf;
    std::string prikaz() {
        for (;;) {
            size_t k = buf.find("\r\n");
            if (k != std::string::npos) {
                std::string r = buf.substr(0, k);
                buf.erase(0, k + 2);
                return r;
            }
            char b[1024];
            int n = SSL_read(ssl, b, sizeof b);
            if (n <= 0) return {};
            buf.append(b, size_t(n));
        }
    }
    void posli(const std::string& s) { SSL_write(ssl, s.data(), int(s.size())); }
};

// A scripted FTPS server: TLS on AUTH, every command accepted, and a LIST whose data connection
// takes TLS from `datovy`, carries `data` and is answered on the control connection by `koniec`.
std::function<void(SkriptovanyFtp::Klient&)> tls_server(SSL_CTX* riadiaci, SSL_CTX* datovy, std::string data,
                                                        std::string koniec) {
    return [=](SkriptovanyFtp::Klient& k) {
        k.posli("220 tls\r\n");
        if (k.prikaz() != "AUTH TLS") return;
        k.posli("234 ok\r\n");
        std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(riadiaci), SSL_free);
        SSL_set_fd(ssl.get(), k.fd());
        if (SSL_accept(ssl.get()) != 1) return;
        TlsRiadky r{ssl.get(), {}};
        for (std::string c = r.prikaz(); !c.empty(); c = r.prikaz()) {
            if (c == "PASV") {
                // The 227 reply goes over TLS, so it is not sent through the plain socket.
                const auto [l, port] = SkriptovanyFtp::Klient::pasivny_posluchac();
                r.posli("227 ok (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) + ")\r\n");
                if (r.prikaz().rfind("LIST", 0) != 0) return;
                int fd = k.prijmi(l);
                r.posli("150 ide\r\n");
                std::unique_ptr<SSL, decltype(&SSL_free)> d(SSL_new(datovy), SSL_free);
                SSL_set_fd(d.get(), fd);
                if (SSL_accept(d.get()) == 1) {
                    if (!data.empty()) SSL_write(d.get(), data.data(), int(data.size()));
                    SSL_shutdown(d.get());
                }
                ::close(fd);
                r.posli(koniec);
            } else if (c == "PWD") {
                r.posli("257 \"/\" is the current directory\r\n");
            } else {
                r.posli(c.rfind("USER", 0) == 0 ? "230 ok\r\n" : c.rfind("CWD", 0) == 0 ? "250 ok\r\n" : "200 ok\r\n");
            }
        }
    };
}

}  // namespace

TEST(FtpTls, CertifikatDatovehoSpojeniaSaOveruje) {
    const Certifikat spravny = vyrob_certifikat("127.0.0.1", "IP:127.0.0.1", 1);
    const Certifikat cudzi = vyrob_certifikat("elsewhere.test", "DNS:elsewhere.test", 2);
    // Both are trusted: only the name on the data connection's certificate can fail.
    DocasnyPriecinok tmp;
    zapis_subor(tmp.cesta() / "dovera.pem", pem(spravny) + pem(cudzi));
    Premenna dovera("SSL_CERT_FILE", (tmp.cesta() / "dovera.pem").c_str());

    struct Pripad {
        const char* popis;
        const Certifikat* na_datach;
        bool ok;
    };
    const Pripad pripady[] = {{"same certificate", &spravny, true}, {"another host's certificate", &cudzi, false}};
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        CtxPtr riadiaci = serverovy_kontext(spravny);
        CtxPtr datovy = serverovy_kontext(*p.na_datach);
        SkriptovanyFtp server(tls_server(riadiaci.get(), datovy.get(), "-rw-r--r-- 1 u g 5 Jan  1  2020 subor\r\n",
                                         "226 hotovo\r\n"));
        auto s = pripoj_ftp("127.0.0.1", server.port(), "u", "p", true);
        ASSERT_TRUE(s.ok()) << s.chyba();
        auto z = zoznam_ftp(**s, "/d");
        if (p.ok) {
            ASSERT_TRUE(z.ok()) << z.chyba();
            ASSERT_EQ(z->size(), 1u);
            EXPECT_EQ((*z)[0].nazov, "subor");
        } else {
            ASSERT_FALSE(z.ok());
            EXPECT_EQ(z.chyba().rfind("/d: Secure error: ", 0), 0u) << z.chyba();
            EXPECT_NE(z.chyba().find("certificate verify failed"), std::string::npos) << z.chyba();
            // The server's answer to the failed transfer was read: the session goes on.
            EXPECT_TRUE(noop_ftp(**s).ok());
        }
        s = chyba("");
    }
}

// A data connection whose TLS session the server did not resume, refused on the control
// connection with 425 or 522: the server has let the login's session go, so the error is a
// lost connection and the login asks to be replaced. The same refusal after a resumed session,
// or another code, is the server's answer to the transfer and leaves the login as it is.
TEST(FtpTls, NeobnovenaRelaciaDatVymeniPrihlasenie) {
    const Certifikat c = vyrob_certifikat("127.0.0.1", "IP:127.0.0.1", 3);
    DocasnyPriecinok tmp;
    zapis_subor(tmp.cesta() / "dovera.pem", pem(c));
    Premenna dovera("SSL_CERT_FILE", (tmp.cesta() / "dovera.pem").c_str());

    struct Pripad {
        const char* popis;
        bool obnovi;          // the data connection resumes the control connection's session
        const char* odpoved;  // the control connection's reply after the data connection
        DruhChyby druh;
        bool vymenit;
    };
    const Pripad pripady[] = {
        {"not resumed, 425", false, "425 Unable to build data connection: Operation not permitted\r\n",
         DruhChyby::strata_spojenia, true},
        {"not resumed, 522", false, "522 SSL connection failed: session reuse required\r\n", DruhChyby::strata_spojenia,
         true},
        {"not resumed, 451", false, "451 Local error\r\n", DruhChyby::odmietnute, false},
        {"resumed, 425", true, "425 Cannot open\r\n", DruhChyby::odmietnute, false},
    };
    for (const auto& p : pripady) {
        SCOPED_TRACE(p.popis);
        // One context for both connections resumes the session; a second one never does.
        CtxPtr riadiaci = serverovy_kontext(c);
        CtxPtr datovy = serverovy_kontext(c);
        SSL_CTX* na_data = p.obnovi ? riadiaci.get() : datovy.get();
        for (SSL_CTX* k : {riadiaci.get(), datovy.get()}) {
            SSL_CTX_set_max_proto_version(k, TLS1_2_VERSION);
            SSL_CTX_set_session_id_context(k, reinterpret_cast<const unsigned char*>("t"), 1);
        }
        SkriptovanyFtp server(tls_server(riadiaci.get(), na_data, "", p.odpoved));
        auto s = pripoj_ftp("127.0.0.1", server.port(), "u", "p", true);
        ASSERT_TRUE(s.ok()) << s.chyba();
        auto z = zoznam_ftp(**s, "/d");
        ASSERT_FALSE(z.ok());
        EXPECT_EQ(z.chyba_hodnota().druh, p.druh) << z.chyba();
        EXPECT_EQ((*s)->treba_nove_prihlasenie(), p.vymenit);
        s = chyba("");
    }
}
