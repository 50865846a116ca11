// Paths longer than 259 bytes, in Cyrillic, Chinese and ASCII: every command, as typed, as dropped
// (full) and, on Windows, in the extended-length form, in-process and through the executable.
#include "platform/native_path.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace kvtest;
namespace fs = std::filesystem;

const std::string& kConsoleText = kPawnText;
const std::string& kZeroedText = kZeroedPawnText;

// A folder chain and a save name, in UTF-8, that together run past 259 bytes. Each part stays under
// 255 bytes, the most a name part may have on the systems the tests run on.
struct LongPlace {
    const char* name;
    std::vector<std::string> folders;
    std::string save;
};

// `piece` `times` over, with a space between (never at the end, which Windows would cut off).
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        if (i > 0)
            text += ' ';
        text += piece;
    }
    return text;
}

std::size_t codePoints(std::string_view utf8) {
    std::size_t count = 0;
    for (unsigned char c : utf8)
        count += (c & 0xC0) != 0x80;
    return count;
}

// 169 characters, 317 bytes, as in a Russian player's documents folder.
const LongPlace kCyrillic{"Cyrillic",
                          {"Документы", "Мои игры", repeated("Сохранения Келворна", 3),
                           repeated("Второе прохождение", 4)},
                          "сохранение.sav"};
// 110 characters, 286 bytes.
const LongPlace kChinese{"Chinese",
                         {"文档", repeated("我的游戏存档", 4), repeated("凯尔沃恩", 5), repeated("第二次通关", 8)},
                         "存档.sav"};
// 350 characters.
const LongPlace kAscii{"Ascii350",
                       {std::string(100, 'a'), std::string(100, 'b'), std::string(100, 'c')},
                       std::string(43, 's') + ".sav"};

// How the path reaches the tool.
enum class Form { Typed, Full, Extended };

using Param = std::tuple<const LongPlace*, Form, Way>;

std::string utf8(const fs::path& path) {
    const std::u8string name = path.u8string();
    return std::string(name.begin(), name.end());
}
fs::path utf8Path(std::string_view name) { return std::u8string(name.begin(), name.end()); }

class LongPaths : public testing::TestWithParam<Param> {
protected:
    LongPaths() {
        const auto& [place, form, way] = GetParam();
        std::string folder;
        for (const std::string& part : place->folders) {
            if (!folder.empty())
                folder += kPathSeparator;
            folder += part;
        }
        fs::create_directories(utf8Path(folder));
        std::string prefix = folder;
        if (form != Form::Typed)
            prefix = utf8(dir_.path()) + std::string(kPathSeparator) + folder;
        if (form == Form::Extended)
            prefix = "\\\\?\\" + prefix;
        prefix_ = prefix + std::string(kPathSeparator);
        folder_ = folder + std::string(kPathSeparator);
    }

    // The argument naming `name` in the long folder, in the case's form.
    std::string arg(std::string_view name) const { return prefix_ + std::string(name); }
    std::string save() const { return arg(std::get<0>(GetParam())->save); }
    // The file `name` in the long folder.
    fs::path file(std::string_view name) const { return dir_.path() / utf8Path(folder_ + std::string(name)); }
    fs::path saveFile() const { return file(std::get<0>(GetParam())->save); }

    // Runs the tool and expects `expected` (with LF line ends) on standard output and nothing else.
    void expectRun(const std::vector<std::string>& args, const std::string& expected) const {
        expectToolRun(std::get<2>(GetParam()), args, expected);
    }

private:
    ScratchDir dir_;
    std::string prefix_;
    std::string folder_;
};

void PrintTo(const LongPlace* place, std::ostream* out) { *out << place->name; }
void PrintTo(Form form, std::ostream* out) {
    *out << (form == Form::Typed ? "typed" : form == Form::Full ? "full" : "extended");
}

TEST_P(LongPaths, TheyAreLongerThan259Bytes) {
    EXPECT_GT(save().size(), 259u) << save();
    if (std::get<0>(GetParam()) == &kAscii) {
        EXPECT_GE(codePoints(save()), 350u) << save();
    }
}

TEST_P(LongPaths, UnpackThenRepack) {
    writeFile(saveFile(), pcSave(kConsoleText));
    expectRun({save()}, "Unpacked save to " + save() + ".xml\n");
    EXPECT_EQ(toString(readFile(file(std::get<0>(GetParam())->save + ".xml"))), kConsoleText);

    writeFile(file(std::get<0>(GetParam())->save + ".xml"), kZeroedText);
    expectRun({save() + ".xml"}, "Repacked save to " + save() + "\n");
    EXPECT_EQ(textOf(readFile(saveFile()), ByteOrder::Pc), kZeroedText);
}

TEST_P(LongPaths, Reset) {
    writeFile(saveFile(), consoleSave(kConsoleText));
    expectRun({"-reset", save()}, "Successfully reset online pawn data in " + save() + "\n");
    EXPECT_EQ(textOf(readFile(saveFile()), ByteOrder::Pc), kZeroedText);
}

TEST_P(LongPaths, Convert) {
    writeFile(file("KV_Savedata"), consoleSave(kConsoleText));
    writeFile(saveFile(), pcSave("<class>\n\t" + kSteamLine + "\n</class>\n"));
    expectRun({arg("KV_Savedata"), save()}, "Converted save to " + save() + "\n");
    const std::string withAccount = kZeroedText.substr(0, kZeroedText.size() - 9) + kSteamLine + "\n</class>\n";
    EXPECT_EQ(textOf(readFile(saveFile()), ByteOrder::Pc), withAccount);
}

TEST_P(LongPaths, AMissingFileGetsTheOpenFailureLine) {
    expectRun({"-r", arg("missing.xml")}, line::cannotOpenForReading(arg("missing.xml")));
    EXPECT_FALSE(fs::exists(file("missing")));
}

// A name part of 255 bytes is the longest the systems allow, so the unpacked text's name, four bytes
// longer, is refused by the system, not by the tool.
TEST_P(LongPaths, AnOutputNameTheSystemRefusesGetsTheOpenFailureLine) {
    const std::string name = std::string(251, 'n') + ".sav";
    writeFile(file(name), pcSave(kConsoleText));
    expectRun({"-u", arg(name)}, line::cannotOpenForWriting(arg(name) + ".xml"));
    EXPECT_EQ(toString(readFile(file(name))), toString(pcSave(kConsoleText)));
}

std::string caseName(const testing::TestParamInfo<Param>& info) {
    const auto& [place, form, way] = info.param;
    const char* forms[] = {"Typed", "Full", "Extended"};
    return std::string(place->name) + forms[int(form)] + (way == Way::InProcess ? "InProcess" : "Executable");
}

#ifdef _WIN32
constexpr Form kForms[] = {Form::Typed, Form::Full, Form::Extended};
#else
constexpr Form kForms[] = {Form::Typed, Form::Full};
#endif

INSTANTIATE_TEST_SUITE_P(NodePlaces, LongPaths,
                         testing::Combine(testing::Values(&kCyrillic, &kChinese, &kAscii), testing::ValuesIn(kForms),
                                          testing::Values(Way::InProcess, Way::Executable)),
                         caseName);

// Names near the longest a name may be (255 bytes): the tool's backups and working names add up to
// six bytes, so a name of 249 bytes or fewer is written over behind its backups, and a longer one is
// refused with one line before any file is made, on every platform (emscripten's file layer would
// cut a longer name short and leave a stray file under the cut name).
using NameLengthParam = std::tuple<std::size_t, Way>;

class NameNearTheLimit : public testing::TestWithParam<NameLengthParam> {
protected:
    // A name of `length` bytes ending in `ending`.
    static std::string nameOf(std::size_t length, std::string_view ending) {
        return std::string(length - ending.size(), 'n') + std::string(ending);
    }
    // The folder's names, with `name` shown as NAME.
    static std::vector<std::string> namesIn(const ScratchDir& dir, const std::string& name) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::string file = entry.path().filename().string();
            if (file.starts_with(name))
                file = "NAME" + file.substr(name.size());
            names.push_back(file);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_P(NameNearTheLimit, IsWrittenOverBehindItsBackupsOrRefusedInOneLine) {
    const auto& [length, way] = GetParam();
    const bool fits = length <= 249;
    ScratchDir dir;
    const std::string save = nameOf(length, ".sav");
    writeFile(dir / save, consoleSave(kConsoleText));
    expectToolRun(way, {"-reset", save},
                  fits ? "Successfully reset online pawn data in " + save + "\n" : line::nameTooLong(save));
    const std::vector<std::string> expected =
        fits ? std::vector<std::string>{"NAME", "NAME.bak"} : std::vector<std::string>{"NAME"};
    EXPECT_EQ(namesIn(dir, save), expected);
    EXPECT_EQ(toString(readFile(dir / save)), toString(fits ? pcSave(kZeroedText) : consoleSave(kConsoleText)));
}

TEST_P(NameNearTheLimit, IsMadeAsANewFileOrRefusedInOneLine) {
    const auto& [length, way] = GetParam();
    const bool fits = length <= 249;
    ScratchDir dir;
    const std::string text = nameOf(length, ".xml");
    const std::string save = text.substr(0, text.size() - 4);
    writeFile(dir / save, pcSave(kConsoleText));
    expectToolRun(way, {"-u", save}, fits ? "Unpacked save to " + text + "\n" : line::nameTooLong(text));
    const std::vector<std::string> expected =
        fits ? std::vector<std::string>{"NAME", save} : std::vector<std::string>{save};
    EXPECT_EQ(namesIn(dir, text), expected) << "a file was left under a name of its own";
}

INSTANTIATE_TEST_SUITE_P(NodeLengths, NameNearTheLimit,
                         testing::Combine(testing::Values(248, 249, 250, 251, 252, 253, 254, 255),
                                          testing::Values(Way::InProcess, Way::Executable)),
                         [](const testing::TestParamInfo<NameLengthParam>& info) {
                             return std::to_string(std::get<0>(info.param)) + "Bytes" +
                                    (std::get<1>(info.param) == Way::InProcess ? "InProcess" : "Executable");
                         });

#ifdef _WIN32

struct ExtendedRow {
    const char* name;
    std::wstring full;
    std::wstring extended;
};

void PrintTo(const ExtendedRow& row, std::ostream* out) { *out << row.name; }

class ExtendedLengthPath : public testing::TestWithParam<ExtendedRow> {};

TEST_P(ExtendedLengthPath, FullPathsGetThePrefixOnce) {
    const ExtendedRow& row = GetParam();
    EXPECT_EQ(kv::extendedLengthPath(row.full), row.extended) << row.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtendedLengthPath,
    testing::Values(ExtendedRow{"Drive", L"C:\\Users\\Zoë\\game.sav", L"\\\\?\\C:\\Users\\Zoë\\game.sav"},
                    ExtendedRow{"Share", L"\\\\nas\\saves\\game.sav", L"\\\\?\\UNC\\nas\\saves\\game.sav"},
                    ExtendedRow{"AlreadyExtended", L"\\\\?\\C:\\game.sav", L"\\\\?\\C:\\game.sav"},
                    ExtendedRow{"AlreadyExtendedShare", L"\\\\?\\UNC\\nas\\s\\g", L"\\\\?\\UNC\\nas\\s\\g"},
                    ExtendedRow{"Device", L"\\\\.\\C:\\game.sav", L"\\\\.\\C:\\game.sav"},
                    ExtendedRow{"NotFull", L"saves\\game.sav", L"saves\\game.sav"},
                    ExtendedRow{"DriveRelative", L"C:game.sav", L"C:game.sav"}),
    [](const testing::TestParamInfo<ExtendedRow>& info) { return std::string(info.param.name); });

// The file API is handed a long name in the extended-length form of its full path, "." and ".."
// resolved and "/" turned into "\\"; a short name as it is.
TEST(NativePath, LongNamesGoToTheSystemInExtendedLengthForm) {
    ScratchDir dir;
    const std::wstring here = fs::current_path().wstring();
    const std::string folder = std::string(150, 'f');
    const std::string name = std::string(150, 'n') + ".sav";
    EXPECT_EQ(kv::nativePath(folder + "/./x/../" + name).wstring(),
              L"\\\\?\\" + here + L"\\" + kv::widenUtf8(folder) + L"\\" + kv::widenUtf8(name));
    EXPECT_EQ(kv::nativePath("saves/./game.sav").wstring(), L"saves/./game.sav");
    const std::string extended = "\\\\?\\" + std::string(300, 'e');
    EXPECT_EQ(kv::nativePath(extended).wstring(), kv::widenUtf8(extended));
}

#endif

} // namespace
