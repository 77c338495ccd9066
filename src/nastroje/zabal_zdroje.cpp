// Build tool: writes the C++ source that embeds the built front end (every file under a
// folder, Brotli-compressed, keyed by its path) and the window icon at each size given (as
// they are, in the order given). The output is replaced only when its content changes, so an
// unchanged page rebuilds nothing.
// usage: zabal_zdroje OUTPUT.cpp DIST_DIR ICON.png...
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string citaj(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string zabal(const std::string& data) {
    std::string v(BrotliEncoderMaxCompressedSize(data.size()) + 1024, '\0');
    size_t dlzka = v.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &dlzka,
                               reinterpret_cast<uint8_t*>(v.data())))
        throw std::runtime_error("brotli compression failed");
    v.resize(dlzka);
    return v;
}

void pole(std::ostringstream& o, const std::string& meno, const std::string& data) {
    o << "alignas(16) const unsigned char " << meno << "[] = {";
    for (size_t i = 0; i < data.size(); ++i) {
        if (i % 24 == 0) o << "\n";
        o << unsigned(static_cast<unsigned char>(data[i])) << ",";
    }
    o << "0};\n";
}

// The key as a C++ string literal; paths come from our own build, still escape anything odd.
std::string literal(const std::string& s) {
    std::string v = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c < 32 || c >= 127) {
            char b[8];
            std::snprintf(b, sizeof b, "\\%03o", c);
            v += b;
        } else {
            v += char(c);
        }
    }
    return v + "\"";
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp DIST_DIR ICON.png...\n", argv[0]);
        return 2;
    }
    fs::path vystup = argv[1], dist = argv[2];
    std::vector<fs::path> subory;
    if (fs::is_directory(dist))
        for (const auto& s : fs::recursive_directory_iterator(dist))
            if (s.is_regular_file()) subory.push_back(s.path());
    std::sort(subory.begin(), subory.end());

    std::ostringstream o;
    o << "// Generated from ui/dist and icons/ by the build; do not edit.\n"
      << "#include \"platforma/zdroje.h\"\n\nnamespace tarvenida::platforma {\nnamespace {\n";
    std::ostringstream tabulka;
    for (size_t i = 0; i < subory.size(); ++i) {
        std::string data = citaj(subory[i]);
        std::string zabalene = zabal(data);
        // Appended, not "s" + …: on that form GCC 12 warns falsely (-Wrestrict, its bug 105651).
        std::string meno = std::string("s").append(std::to_string(i));
        pole(o, meno, zabalene);
        tabulka << "    {" << literal(std::string("/").append(fs::relative(subory[i], dist).generic_string())) << ", "
                << "{reinterpret_cast<const char*>(" << meno << "), " << zabalene.size() << "}, " << data.size()
                << "},\n";
    }
    std::ostringstream ikony;
    for (int i = 3; i < argc; ++i) {
        std::string png = citaj(argv[i]);
        std::string meno = "ikona" + std::to_string(i - 3);
        pole(o, meno, png);
        ikony << "    {reinterpret_cast<const char*>(" << meno << "), " << png.size() << "},\n";
    }
    o << "const Zdroj tabulka[] = {\n" << tabulka.str() << "    {{}, {}, 0},\n};\n"
      << "const std::string_view ikony[] = {\n" << ikony.str() << "};\n}  // namespace\n\n"
      << "std::span<const Zdroj> zdroje_stranky() { return {tabulka, " << subory.size() << "}; }\n"
      << "std::span<const std::string_view> ikony_png() { return ikony; }\n"
      << "\n}  // namespace tarvenida::platforma\n";

    std::string novy = o.str();
    std::error_code ec;
    if (fs::exists(vystup, ec) && citaj(vystup) == novy) return 0;
    fs::path docasny = vystup;
    docasny += ".tmp";
    {
        std::ofstream out(docasny, std::ios::binary | std::ios::trunc);
        out << novy;
        if (!out.flush()) throw std::runtime_error("cannot write " + docasny.string());
    }
    fs::rename(docasny, vystup);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "zabal_zdroje: %s\n", e.what());
    return 1;
}
