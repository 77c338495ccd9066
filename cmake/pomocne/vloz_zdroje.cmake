# Run with cmake -P: writes VYSTUP, a C++ source holding every file under PRIECINOK as a
# byte array keyed by its path ("/index.html", "/assets/..."), and the window icon IKONA.
# The source is replaced only when its content changes, so an unchanged page rebuilds nothing.

function(pole_bajtov subor meno vystup)
  file(READ ${subor} hex HEX)
  string(LENGTH "${hex}" dlzka)
  math(EXPR pocet "${dlzka} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  # Keep lines short for the compiler's diagnostics.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" hex "${hex}")
  set(${vystup} "alignas(16) const unsigned char ${meno}[${pocet} + 1] = {\n${hex}0};\n" PARENT_SCOPE)
  set(${vystup}_dlzka ${pocet} PARENT_SCOPE)
endfunction()

set(text "// Generated from ui/dist and icons/icon.png by the build; do not edit.\n")
string(APPEND text "#include \"platforma/zdroje.h\"\n\nnamespace tarvenida::platforma {\nnamespace {\n")

set(tabulka "")
set(cislo 0)
if(EXISTS ${PRIECINOK})
  file(GLOB_RECURSE subory LIST_DIRECTORIES false RELATIVE ${PRIECINOK} ${PRIECINOK}/*)
  list(SORT subory)
  foreach(rel ${subory})
    pole_bajtov(${PRIECINOK}/${rel} "s${cislo}" kod)
    string(APPEND text "${kod}")
    string(APPEND tabulka "    {\"/${rel}\", {reinterpret_cast<const char*>(s${cislo}), ${kod_dlzka}}},\n")
    math(EXPR cislo "${cislo} + 1")
  endforeach()
endif()
pole_bajtov(${IKONA} "ikona" kod)
string(APPEND text "${kod}")
set(ikona_dlzka ${kod_dlzka})

string(APPEND text "const Zdroj tabulka[] = {\n${tabulka}    {{}, {}},\n};\n}  // namespace\n\n")
string(APPEND text "std::span<const Zdroj> zdroje_stranky() { return {tabulka, ${cislo}}; }\n")
string(APPEND text "std::string_view ikona_png() { return {reinterpret_cast<const char*>(ikona), ${ikona_dlzka}}; }\n")
string(APPEND text "\n}  // namespace tarvenida::platforma\n")

file(WRITE ${VYSTUP}.tmp "${text}")
file(COPY_FILE ${VYSTUP}.tmp ${VYSTUP} ONLY_IF_DIFFERENT)
file(REMOVE ${VYSTUP}.tmp)
