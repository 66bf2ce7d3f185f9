// Otocka as the photo program uses it: libotocka.so loaded with dlopen by its
// absolute path and its exports looked up by name. Fixtures are made by
// ImageMagick, exiftool and wrjpgcom; what the library writes is read back with
// ImageMagick and exiftool.
#include "otocka.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OTOCKA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define OTOCKA_TEST_ASAN 1
#endif
#ifdef OTOCKA_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace fs = std::filesystem;
using testsupport::Quote;
using testsupport::ReadFileBytes;
using testsupport::RunTool;
using testsupport::TempDir;

namespace {

// The library for the life of the object.
class TOtocka {
public:
    TOtocka() {
        handle_ = dlopen(OTOCKA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            ADD_FAILURE() << dlerror();
            return;
        }
        turn_ = reinterpret_cast<TOtocitObraz>(dlsym(handle_, "OtocitObraz"));
        version_ = reinterpret_cast<TOznaceniVerzeDLL>(dlsym(handle_, "OznaceniVerzeDLL"));
        EXPECT_TRUE(turn_ && version_);
    }
    ~TOtocka() {
        if (handle_) dlclose(handle_);
    }
    TOtocka(const TOtocka&) = delete;
    TOtocka& operator=(const TOtocka&) = delete;

    int32_t Turn(const char* path, int32_t angle) { return turn_ ? turn_(path, angle) : -1; }
    int32_t Turn(const fs::path& path, int32_t angle) { return Turn(path.c_str(), angle); }
    const char* Version() { return version_ ? version_() : nullptr; }

private:
    void* handle_ = nullptr;
    TOtocitObraz turn_ = nullptr;
    TOznaceniVerzeDLL version_ = nullptr;
};

void Make(const std::string& commandLine) {
    const auto r = RunTool(commandLine);
    ASSERT_EQ(r.exitCode, 0) << commandLine;
}

struct TPicture {
    int width = 0, height = 0;
    std::string rgb;
    std::array<int, 3> At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
    }
};

// Size and pixels as ImageMagick decodes them; also checks the file is a JPEG.
TPicture ReadPicture(const fs::path& p) {
    TPicture pic;
    const auto info = RunTool("identify -format '%m %w %h' " + Quote(p));
    std::istringstream in(info.output);
    std::string kind;
    in >> kind >> pic.width >> pic.height;
    EXPECT_EQ(kind, "JPEG") << p;
    pic.rgb = RunTool("convert " + Quote(p) + " -depth 8 rgb:-").output;
    EXPECT_EQ(pic.rgb.size(), size_t(pic.width) * size_t(pic.height) * 3) << p;
    if (pic.rgb.size() != size_t(pic.width) * size_t(pic.height) * 3) pic.width = pic.height = 0;
    return pic;
}

// The name of the quadrant colour nearest to the pixel, "?" when none is near.
std::string ColourName(const std::array<int, 3>& c) {
    static const std::pair<const char*, std::array<int, 3>> named[] = {
        {"red", {255, 0, 0}}, {"lime", {0, 255, 0}}, {"blue", {0, 0, 255}}, {"yellow", {255, 255, 0}}};
    for (const auto& [name, v] : named) {
        int d = 0;
        for (int i = 0; i < 3; ++i) d += std::abs(c[size_t(i)] - v[size_t(i)]);
        if (d < 60) return name;
    }
    return "?";
}

// Top-left, top-right, bottom-left, bottom-right, taken at the quadrants' centres.
std::string Quadrants(const TPicture& p) {
    if (p.width == 0) return "no picture";
    const int x1 = p.width / 4, x2 = p.width * 3 / 4, y1 = p.height / 4, y2 = p.height * 3 / 4;
    return ColourName(p.At(x1, y1)) + " " + ColourName(p.At(x2, y1)) + " " + ColourName(p.At(x1, y2)) + " " +
           ColourName(p.At(x2, y2));
}

// An 80 x 60 JPEG: red, lime, blue and yellow quadrants (top-left first).
void MakeQuadrants(const fs::path& p) {
    Make(
        "convert -size 40x30 xc:red xc:lime +append \\( -size 40x30 xc:blue xc:yellow +append \\) -append "
        "-quality 95 " +
        Quote(p));
}

std::set<std::string> FolderNames(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

int OpenFileCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

bool LibraryMapped(const std::string& name = fs::path(OTOCKA_LIBRARY).filename().string()) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name) != std::string::npos) return true;
    return false;
}

size_t LiveHeapBytes() {
#ifdef OTOCKA_TEST_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// ---------------------------------------------------------------------------

TEST(Otocka, ExportsExactlyTwoSymbolsAndUnloadsForReal) {
    const auto defined = RunTool("nm -D --defined-only " + Quote(OTOCKA_LIBRARY));
    ASSERT_EQ(defined.exitCode, 0);
    std::set<std::string> names;
    std::istringstream lines(defined.output);
    for (std::string line; std::getline(lines, line);) names.insert(line.substr(line.rfind(' ') + 1));
    EXPECT_EQ(names, (std::set<std::string>{"OtocitObraz", "OznaceniVerzeDLL"})) << defined.output;

    // A uniquely bound symbol, the no-delete flag or a thread-local object with
    // a destructor would keep the library in the process after dlclose.
    EXPECT_EQ(RunTool("readelf -W --dyn-syms " + Quote(OTOCKA_LIBRARY)).output.find("UNIQUE"), std::string::npos);
    EXPECT_EQ(RunTool("readelf -W -d " + Quote(OTOCKA_LIBRARY)).output.find("NODELETE"), std::string::npos);
    EXPECT_EQ(RunTool("nm -D " + Quote(OTOCKA_LIBRARY)).output.find("__cxa_thread_atexit"), std::string::npos);

    // The engine starts from the last constructor of the library, after every
    // static object of the engine has registered its unit.
    const auto symbol = RunTool("nm " + Quote(OTOCKA_LIBRARY) + " | grep OtockaLoaded").output;
    const unsigned long loaded = std::strtoul(symbol.c_str(), nullptr, 16);
    const auto section = RunTool("readelf -W -S " + Quote(OTOCKA_LIBRARY) + " | grep ' .init_array '").output;
    std::istringstream fields(section.substr(section.find(".init_array")));
    std::string name, type, address, offset, size;
    fields >> name >> type >> address >> offset >> size;
    const unsigned long lastSlot =
        std::strtoul(address.c_str(), nullptr, 16) + std::strtoul(size.c_str(), nullptr, 16) - 8;
    char slot[32];
    std::snprintf(slot, sizeof slot, "%016lx", lastSlot);
    const auto relocation = RunTool("readelf -W -r " + Quote(OTOCKA_LIBRARY) + " | grep '^" + slot + " '").output;
    ASSERT_NE(loaded, 0u) << symbol;
    EXPECT_EQ(std::strtoul(relocation.substr(relocation.rfind(' ') + 1).c_str(), nullptr, 16), loaded)
        << section << relocation;

    {
        TOtocka otocka;
        const char* text = otocka.Version();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "2011-11-06");
        EXPECT_EQ(otocka.Version(), text);
        EXPECT_TRUE(LibraryMapped());
        // The network library and all it pulls in load on a first download,
        // never with the turning library.
        EXPECT_FALSE(LibraryMapped("libcurl"));
    }
    EXPECT_FALSE(LibraryMapped());
}

// Positive angles turn counter-clockwise; quarter turns are exact.
TEST(Otocka, QuarterTurnsMoveTheQuadrants) {
    struct Case {
        int32_t angle;
        int width, height;
        const char* quadrants;
    };
    const Case cases[] = {
        {0, 80, 60, "red lime blue yellow"},   {90, 60, 80, "lime yellow red blue"},
        {180, 80, 60, "yellow blue lime red"}, {270, 60, 80, "blue red yellow lime"},
        {-90, 60, 80, "blue red yellow lime"}, {450, 60, 80, "lime yellow red blue"},
    };
    TempDir dir;
    // Paths are UTF-8.
    const fs::path folder = dir / "fotky žluťoučký";
    fs::create_directory(folder);
    TOtocka otocka;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        const fs::path photo = folder / ("kůň " + std::to_string(c.angle) + ".jpg");
        MakeQuadrants(photo);
        // The photo keeps its permissions through the rewrite.
        fs::permissions(photo, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
        ASSERT_EQ(otocka.Turn(photo, c.angle), 1);
        const TPicture p = ReadPicture(photo);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(Quadrants(p), c.quadrants);
        EXPECT_EQ(fs::status(photo).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    }
    // Nothing but the photographs stays in the folder.
    EXPECT_EQ(FolderNames(folder).size(), std::size(cases));
}

TEST(Otocka, OddAngleEnlargesWithButtonFaceCorners) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    MakeQuadrants(photo);
    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(photo, 45), 1);
    const TPicture p = ReadPicture(photo);
    // 80 cos 45° + 60 sin 45° = 99.0
    EXPECT_NEAR(p.width, 99, 1);
    EXPECT_NEAR(p.height, 99, 1);
    ASSERT_GT(p.width, 2);
    ASSERT_GT(p.height, 2);
    for (const auto& [x, y] : {std::pair{1, 1}, {p.width - 2, 1}, {1, p.height - 2}, {p.width - 2, p.height - 2}}) {
        SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
        for (int v : p.At(x, y)) EXPECT_NEAR(v, 240, 6);
    }
    // Counter-clockwise: the top-left quadrant now points left, the top-right up.
    const int cx = p.width / 2, cy = p.height / 2;
    EXPECT_EQ(ColourName(p.At(cx - 24, cy)) + " " + ColourName(p.At(cx, cy - 24)) + " " +
                  ColourName(p.At(cx + 24, cy)) + " " + ColourName(p.At(cx, cy + 24)),
              "red lime yellow blue");
}

// The JPEG data may begin up to 99 bytes into the file; whatever lies before it
// is not written back.
TEST(Otocka, JpegDataWithinTheFirstHundredBytesIsRead) {
    TempDir dir;
    MakeQuadrants(dir / "plain.jpg");
    const auto jpeg = ReadFileBytes(dir / "plain.jpg");
    std::vector<uint8_t> prefixed(99, 0x20);
    prefixed.insert(prefixed.end(), jpeg.begin(), jpeg.end());
    testsupport::WriteFileBytes(dir / "prefixed.jpg", prefixed);
    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(dir / "prefixed.jpg", 90), 1);
    const TPicture p = ReadPicture(dir / "prefixed.jpg");
    EXPECT_EQ(Quadrants(p), "lime yellow red blue");
    EXPECT_EQ(ReadFileBytes(dir / "prefixed.jpg")[0], 0xFF);
}

// ImageMagick's peak signal-to-noise ratio of two pictures, in dB.
double Psnr(const fs::path& a, const fs::path& b) {
    const auto r = RunTool("compare -metric PSNR " + Quote(a) + " " + Quote(b) + " null: 2>&1");
    return std::atof(r.output.c_str());
}

// A cut photo and one whose frame claims far more pixels than its bytes could
// code read with made-up or no pixels: the turn refuses them, and the file
// stays byte for byte.
TEST(Otocka, DamagedPhotoIsNotRewritten) {
    struct Case {
        const char* name;
        const char* make;  // from {src}, a 256 x 192 quality-90 JPEG, into {f}
    };
    const Case cases[] = {
        {"cut in half", "head -c $(( $(stat -c %s {src}) / 2 )) {src} > {f}"},
        {"frame claims 20000 x 20000",
         "/usr/bin/python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); i=d.index(b'\\xff\\xc0'); "
         "d[i+5:i+9]=(20000).to_bytes(2,'big')*2; open(sys.argv[2],'wb').write(d)\" {src} {f}"},
    };
    TOtocka otocka;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path src = dir / "src.jpg", photo = dir / "foto.jpg";
        Make("convert -seed 5 -size 256x192 plasma:fractal -quality 90 " + Quote(src));
        std::string command = c.make;
        for (size_t at; (at = command.find("{src}")) != std::string::npos;) command.replace(at, 5, Quote(src));
        command.replace(command.find("{f}"), 3, Quote(photo));
        Make(command);
        const auto before = ReadFileBytes(photo);
        EXPECT_EQ(otocka.Turn(photo, 90), 0);
        EXPECT_EQ(ReadFileBytes(photo), before);
        EXPECT_EQ(FolderNames(dir.path()).size(), 2u);
    }
}

// A turn keeps the photo's quality and chroma sampling: measured against the
// lossless turn of the same file, it loses no more than a peer's decode, turn
// and encode at the file's own settings, and the file keeps about its size.
TEST(Otocka, TurnKeepsQualityAndSampling) {
    struct Case {
        const char* name;
        int quality;
        const char* sample;
    };
    const Case cases[] = {{"q92 4:2:0", 92, "2x2"}, {"q95 4:4:4", 95, "1x1"}, {"q75 4:2:2", 75, "2x1"}};
    TOtocka otocka;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "foto.jpg", exact = dir / "exact.jpg", peer = dir / "peer.jpg";
        const std::string settings = " -quality " + std::to_string(c.quality) + " -sample " + c.sample + " ";
        Make("convert -seed 3 -size 256x192 plasma:fractal -blur 0x1 ppm:- | cjpeg" + settings + "> " + Quote(photo));
        Make("jpegtran -rotate 270 -outfile " + Quote(exact) + " " + Quote(photo));
        Make("djpeg " + Quote(photo) + " | pnmflip -ccw | cjpeg" + settings + "> " + Quote(peer));
        const auto sizeBefore = fs::file_size(photo);
        ASSERT_EQ(otocka.Turn(photo, 90), 1);
        const double ours = Psnr(photo, exact), theirs = Psnr(peer, exact);
        EXPECT_GT(ours, theirs - 1.0) << ours << " dB against " << theirs;
        EXPECT_NEAR(double(fs::file_size(photo)), double(sizeBefore), 0.15 * double(sizeBefore));
        EXPECT_EQ(RunTool("identify -format '%Q %[jpeg:sampling-factor]' " + Quote(photo)).output,
                  RunTool("identify -format '%Q %[jpeg:sampling-factor]' " + Quote(peer)).output);
    }
}

// The EXIF picture size follows the turned picture.
TEST(Otocka, ExifPictureSizeFollowsTheTurn) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    Make("convert -size 64x48 plasma:fractal -quality 90 " + Quote(photo));
    Make(
        "exiftool -q -overwrite_original -ExifImageWidth=64 -ExifImageHeight=48 -Make=Tarkol -XResolution=300 "
        "-YResolution=150 -JFIF:XResolution=300 -JFIF:YResolution=150 " +
        Quote(photo));
    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(photo, 90), 1);
    EXPECT_EQ(RunTool("exiftool -s3 -ExifImageWidth -ExifImageHeight " + Quote(photo)).output, "48\n64\n");
    // A resolution that differs across from down turns with the picture; a
    // half turn leaves it.
    const std::string resolution =
        "exiftool -s3 -EXIF:XResolution -EXIF:YResolution -JFIF:XResolution "
        "-JFIF:YResolution " +
        Quote(photo);
    EXPECT_EQ(RunTool(resolution).output, "150\n300\n150\n300\n");
    ASSERT_EQ(otocka.Turn(photo, 180), 1);
    EXPECT_EQ(RunTool(resolution).output, "150\n300\n150\n300\n");
}

// The turned photo is the same file: a group-shared photo of another user keeps
// owner, group, mode and extended attributes; a photo with a second name is
// turned under both; a photo without write bits is refused also to root.
TEST(Otocka, TurnedPhotoStaysTheSameFile) {
    TempDir dir;
    const fs::path shared = dir / "sdilena.jpg", linked = dir / "foto.jpg", other = dir / "archiv.jpg",
                   readOnly = dir / "chranena.jpg";
    for (const auto& p : {shared, linked, readOnly}) MakeQuadrants(p);
    Make("chown nobody:nogroup " + Quote(shared) + " && chmod 0660 " + Quote(shared));
    ASSERT_EQ(setxattr(shared.c_str(), "user.pacient", "1234", 4, 0), 0);
    fs::create_hard_link(linked, other);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto readOnlyBefore = ReadFileBytes(readOnly);
    const std::string identity = "stat -c '%U %G %a %h' ";
    const auto sharedBefore = RunTool(identity + Quote(shared)).output;

    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(shared, 90), 1);
    EXPECT_EQ(RunTool(identity + Quote(shared)).output, sharedBefore);
    char value[8] = {};
    EXPECT_EQ(getxattr(shared.c_str(), "user.pacient", value, sizeof value), 4);
    EXPECT_STREQ(value, "1234");
    EXPECT_EQ(ReadPicture(shared).width, 60);

    ASSERT_EQ(otocka.Turn(linked, 90), 1);
    EXPECT_EQ(fs::hard_link_count(other), 2u);
    EXPECT_EQ(ReadFileBytes(other), ReadFileBytes(linked));
    EXPECT_EQ(ReadPicture(other).width, 60);

    EXPECT_EQ(otocka.Turn(readOnly, 90), 0);
    EXPECT_EQ(ReadFileBytes(readOnly), readOnlyBefore);
    EXPECT_EQ(FolderNames(dir.path()).size(), 4u);
}

// While another holds the photo's exclusive lock (a second turn under way),
// a turn fails and changes nothing; afterwards it goes through.
TEST(Otocka, LockedPhotoIsNotTurnedTwiceAtOnce) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    MakeQuadrants(photo);
    const auto before = ReadFileBytes(photo);
    TOtocka otocka;
    {
        const int fd = open(photo.c_str(), O_RDWR);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &whole), 0);
        EXPECT_EQ(otocka.Turn(photo, 90), 0);
        EXPECT_EQ(ReadFileBytes(photo), before);
        close(fd);
    }
    EXPECT_EQ(otocka.Turn(photo, 90), 1);
    EXPECT_EQ(ReadPicture(photo).width, 60);
}

// A turn killed at any moment leaves the photo whole, turned or not. The only
// other file it can leave in the folder (killed between naming its new file
// and renaming it over the photo) goes with the photo's next turn.
TEST(Otocka, KilledTurnLeavesThePhotoWholeAndNothingAfterTheNext) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    Make("convert -seed 2 -size 640x480 plasma:fractal -quality 90 " + Quote(photo));
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const pid_t child = fork();
        if (child == 0) {
            TOtocka otocka;
            for (;;) otocka.Turn(photo, 90);
        }
        usleep(useconds_t(20000 + round * 15000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        const std::set<std::string> names = FolderNames(dir.path());
        EXPECT_TRUE(names.count("foto.jpg"));
        EXPECT_LE(names.size(), 2u);
        const auto picture = ReadPicture(photo);
        EXPECT_TRUE(picture.width == 640 || picture.width == 480) << picture.width;
        // The next turn in a process of its own, as the killed ones ran: a
        // library loaded here would leave its workers out of the next fork.
        const pid_t next = fork();
        if (next == 0) _exit(TOtocka().Turn(photo, 90) == 1 ? 0 : 1);
        waitpid(next, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(FolderNames(dir.path()), std::set<std::string>{"foto.jpg"});
    }
}

// A CMYK photo turns in its own colour space: four quarter turns bring every
// patch back within the generation loss of four JPEG saves.
TEST(Otocka, CmykPhotoKeepsItsColours) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    Make(
        "convert -size 64x64 'xc:cmyk(255,96,0,0)' 'xc:cmyk(0,200,255,20)' +append \\( -size 64x64 "
        "'xc:cmyk(40,0,160,60)' 'xc:cmyk(10,10,10,200)' +append \\) -append -colorspace CMYK -quality 95 " +
        Quote(photo));
    auto patches = [&] {
        const std::string cmyk = RunTool("convert " + Quote(photo) + " -depth 8 cmyk:-").output;
        std::vector<int> v;
        if (cmyk.size() != 128u * 128u * 4u) return v;
        for (const auto& [x, y] : {std::pair{32, 32}, {96, 32}, {32, 96}, {96, 96}})
            for (int ch = 0; ch < 4; ++ch) v.push_back(uint8_t(cmyk[(size_t(y) * 128 + size_t(x)) * 4 + size_t(ch)]));
        return v;
    };
    const auto before = patches();
    ASSERT_EQ(before.size(), 16u);
    TOtocka otocka;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(otocka.Turn(photo, 90), 1);
    EXPECT_EQ(RunTool("identify -format %[colorspace] " + Quote(photo)).output, "CMYK");
    const auto after = patches();
    ASSERT_EQ(after.size(), 16u);
    for (size_t i = 0; i < before.size(); ++i) EXPECT_LE(std::abs(after[i] - before[i]), 8) << "sample " << i;
}

// Whatever cannot be turned returns 0 and leaves the file byte for byte, and no
// other file behind.
TEST(Otocka, WhatCannotBeTurnedIsLeftAsItWas) {
    struct Case {
        const char* name;
        const char* make;  // command that makes {f}; null: no file
    };
    const Case cases[] = {
        {"png named .jpg", "convert -size 32x24 plasma:fractal PNG:{f}"},
        {"bmp named .jpg", "convert -size 32x24 plasma:fractal BMP3:{f}"},
        {"jpeg data from byte 100", "(head -c 100 /dev/zero; convert -size 32x24 plasma:fractal JPEG:-) > {f}"},
        {"text", "echo 'no picture' > {f}"},
        {"empty file", ": > {f}"},
        {"pipe", "mkfifo {f}"},
        {"missing file", nullptr},
    };
    TOtocka otocka;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path photo = dir / "foto.jpg";
        if (c.make) {
            std::string command = c.make;
            command.replace(command.find("{f}"), 3, Quote(photo));
            Make(command);
        }
        const bool regular = fs::is_regular_file(photo);
        const auto before = regular ? ReadFileBytes(photo) : std::vector<uint8_t>{};
        EXPECT_EQ(otocka.Turn(photo, 90), 0);
        if (regular)
            EXPECT_EQ(ReadFileBytes(photo), before);
        else if (c.make)
            EXPECT_TRUE(fs::is_fifo(photo));
        else
            EXPECT_FALSE(fs::exists(photo));
        EXPECT_EQ(FolderNames(dir.path()).size(), c.make ? 1u : 0u);
    }
    EXPECT_EQ(otocka.Turn("", 90), 0);
    EXPECT_EQ(otocka.Turn(static_cast<const char*>(nullptr), 90), 0);
}

// Root writes through any file mode, so the read-only photograph is turned by
// an unprivileged user, in a folder that user may write: only the file's own
// mode protects it.
TEST(Otocka, ReadOnlyPhotoIsLeftAsItWas) {
    TempDir dir;
    const fs::path folder = dir / "nobody";
    fs::create_directory(folder);
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    // The build folder may be private: the tool and the library are copied.
    fs::copy_file(OTOCKA_TURN, folder / "otockaturn");
    fs::copy_file(OTOCKA_LIBRARY, folder / "libotocka.so");
    MakeQuadrants(folder / "read-only.jpg");
    MakeQuadrants(folder / "writable.jpg");
    fs::permissions(folder / "read-only.jpg", fs::perms::owner_read | fs::perms::others_read);
    Make("chown -R nobody:nogroup " + Quote(folder));
    const auto before = ReadFileBytes(folder / "read-only.jpg");

    auto turnAsNobody = [&](const char* name) {
        const auto r = RunTool(
            "env -u LSAN_OPTIONS ASAN_OPTIONS=detect_leaks=0 setpriv --reuid=nobody "
            "--regid=nogroup --clear-groups " +
            Quote(folder / "otockaturn") + " " + Quote(folder / "libotocka.so") + " " + Quote(folder / name) + " 90");
        EXPECT_EQ(r.exitCode, 0);
        return r.output;
    };
    EXPECT_EQ(turnAsNobody("read-only.jpg"), "0\n");
    EXPECT_EQ(ReadFileBytes(folder / "read-only.jpg"), before);
    // The same user turns a photo it may write.
    EXPECT_EQ(turnAsNobody("writable.jpg"), "1\n");
    EXPECT_EQ(ReadPicture(folder / "writable.jpg").width, 60);
    EXPECT_EQ(FolderNames(folder).size(), 4u);
}

// A disk that fills up while the photograph is written (a file-size limit in a
// child process) leaves the photograph as it was. The photo carries a long
// comment, so that its JPEG is larger than the picture's raw undo copy and the
// limit meets the write, not the copy.
TEST(Otocka, FullDiskLeavesThePhotoAsItWas) {
    TempDir dir;
    const fs::path comment = dir / "comment.txt";
    Make("head -c 50000 /dev/zero | tr '\\0' x > " + Quote(comment));
    Make("convert -size 64x64 plasma:fractal -quality 90 JPEG:- | wrjpgcom -cfile " + Quote(comment) + " > " +
         Quote(dir / "foto.jpg"));
    fs::remove(comment);
    const auto before = ReadFileBytes(dir / "foto.jpg");
    ASSERT_GT(before.size(), 50000u);

    auto turnWithLimit = [&](rlim_t limit) {
        const pid_t child = fork();
        if (child == 0) {
            const rlimit l{limit, limit};
            setrlimit(RLIMIT_FSIZE, &l);
            signal(SIGXFSZ, SIG_IGN);
            TOtocka otocka;
            _exit(otocka.Turn(dir / "foto.jpg", 90) == 1 ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(turnWithLimit(32768), 0);
    EXPECT_EQ(ReadFileBytes(dir / "foto.jpg"), before);
    EXPECT_EQ(FolderNames(dir.path()).size(), 1u);
    // With room enough the same turn succeeds.
    EXPECT_EQ(turnWithLimit(4 << 20), 1);
    EXPECT_EQ(ReadPicture(dir / "foto.jpg").width, 64);
    EXPECT_EQ(FolderNames(dir.path()).size(), 1u);
}

// A photo with a second name is rewritten in place. On a nearly full disk
// (a tmpfs of its own, in a child process), whatever room is left, the turn
// either writes the whole turned photo under both names or returns 0 with
// the photo as it was: never a photo cut short. The photo's Huffman tables
// are optimised and the turn writes plain ones, so the turned photo needs
// more blocks than the old: the room steps through the sizes where the new
// bytes fit once but the old file cannot grow to hold them.
TEST(Otocka, NearlyFullDiskNeverCutsAHardLinkedPhoto) {
    TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    Make("convert -seed 7 -size 480x320 plasma:fractal ppm:- | cjpeg -optimize -quality 92 > " +
         Quote(dir / "foto.jpg"));
    const auto original = ReadFileBytes(dir / "foto.jpg");
    const int64_t page = 4096;
    const std::string seen = testsupport::OnSmallDisk(disk, 4 << 20, [&]() -> std::string {
        const fs::path photo = disk / "foto.jpg", other = disk / "archiv.jpg", filler = disk / "filler";
        testsupport::WriteFileBytes(photo, original);
        fs::create_hard_link(photo, other);
        TOtocka otocka;
        std::string out;
        int refused = 0, turned = 0;
        int64_t turnedSize = 0;
        for (int64_t room = int64_t(original.size()) / page * page - 4 * page;
             room < int64_t(original.size()) * 5 / 4 + 4 * page; room += page) {
            // The photo as it was, in place: its two names stay one file.
            if (!testsupport::LeaveFree(filler, 1 << 20)) return "no filler";
            testsupport::WriteFileBytes(photo, original);
            if (!testsupport::LeaveFree(filler, room)) return "no filler";
            const int32_t result = otocka.Turn(photo, 90);
            const auto now = ReadFileBytes(photo);
            const bool linked = fs::hard_link_count(photo) == 2 && ReadFileBytes(other) == now;
            const auto decoded = RunTool("djpeg " + Quote(photo) + " 2>&1 >/dev/null");
            if (result == 0 && now == original && linked) {
                ++refused;
            } else if (result == 1 && linked && decoded.exitCode == 0 && decoded.output.empty() &&
                       ReadPicture(photo).width == 320) {
                ++turned;
                turnedSize = int64_t(now.size());
            } else {
                out += "room " + std::to_string(room) + ": result " + std::to_string(result) + ", " +
                       std::to_string(now.size()) + " bytes" + (linked ? "" : ", names apart") + " " + decoded.output +
                       "\n";
            }
        }
        // The steps crossed from refused turns to done ones, and the turned
        // photo took more blocks than the old one.
        if (refused == 0 || turned == 0) out += "refused " + std::to_string(refused) + ", turned " + std::to_string(turned);
        if ((turnedSize + page - 1) / page <= (int64_t(original.size()) + page - 1) / page)
            out += "the turned photo is no larger: " + std::to_string(turnedSize);
        return out;
    });
    EXPECT_EQ(seen, "");
}

TEST(Otocka, MetadataSurvivesTheTurn) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    Make("convert -size 64x48 plasma:fractal -quality 90 " + Quote(photo));
    Make(
        "exiftool -q -overwrite_original -Make=Tarkol -Model=Vidimka -Artist='Jan Novák' "
        "-DateTimeOriginal='2011:11:06 10:20:30' -XMP-dc:Title='Kontrola kolene' -IPTC:Keywords=koleno "
        "-Comment='poznámka lékaře' '-ICC_Profile<=/usr/share/color/icc/sRGB.icc' " +
        Quote(photo));
    const std::string tags =
        "exiftool -s3 -Make -Model -Artist -DateTimeOriginal -XMP-dc:Title -IPTC:Keywords -Comment "
        "-ICC_Profile:ProfileDescription ";
    const auto before = RunTool(tags + Quote(photo)).output;
    ASSERT_EQ(std::count(before.begin(), before.end(), '\n'), 8) << before;

    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(photo, 270), 1);
    EXPECT_EQ(RunTool(tags + Quote(photo)).output, before);
    EXPECT_EQ(ReadPicture(photo).width, 48);
}

// What exiftool lists of a photo, but for what every rewrite changes: the
// file system's dates, the EXIF byte order (the writer writes little-endian)
// and the place and length of the thumbnail, which is encoded anew.
std::string ExifListing(const fs::path& p) {
    return RunTool("exiftool -a -G1 -s --System:all --ExifTool:all -x ExifByteOrder -x ThumbnailOffset "
                   "-x ThumbnailLength -x ThumbnailImage " +
                   Quote(p))
        .output;
}

// "W H" of the EXIF thumbnail as djpeg decodes it; empty without one.
std::string ThumbnailSize(const fs::path& p) {
    return RunTool("exiftool -b -ThumbnailImage " + Quote(p) + " | djpeg | identify -format '%w %h' -").output;
}

// Photos as tools and cameras make them, each turned four times by a quarter
// turn through the library. After every turn the picture stays near
// jpegtran's lossless turn of the photo and the EXIF thumbnail shows the
// turned picture; after the fourth, exiftool lists what it listed before and
// finds nothing to warn of.
TEST(Otocka, PhotosKeepWhatTheyCarryThroughFourTurns) {
    struct Case {
        const char* name;
        std::string make;  // into {f} from {ppm}, a 256 x 192 picture
        double minPsnr;    // dB against jpegtran's turn after four turns
    };
    // Tags that make the EXIF block validate clean, as a camera writes them.
    const std::string exif =
        "exiftool -q -overwrite_original -Make=Tarkol -Model=X1 -XResolution=72 -YResolution=72 "
        "-ResolutionUnit=inches -YCbCrPositioning=Centered -ExifVersion=0232 -FlashpixVersion=0100 "
        "-ColorSpace=sRGB -ExifImageWidth=256 -ExifImageHeight=192 '-ComponentsConfiguration#=1 2 3 0' ";
    const Case cases[] = {
        {"q92 4:2:0", "cjpeg -quality 92 -sample 2x2 {ppm} > {f}", 36},
        {"q95 4:4:4", "cjpeg -quality 95 -sample 1x1 {ppm} > {f}", 38},
        // Four samples a pixel lose more in four generations; ImageMagick
        // stores CMYK as YCCK, PIL as it is.
        {"CMYK", "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                 "Image.open(sys.argv[1]).convert('CMYK').save(sys.argv[2], quality=95)\" {ppm} {f}",
         29},
        {"YCCK", "convert {ppm} -colorspace CMYK -quality 95 {f}", 29},
        {"EXIF with thumbnail",
         "cjpeg -quality 90 {ppm} > {f} && convert {ppm} -resize 160x120 -quality 90 {f}.thumb.jpg && " + exif +
             "'-ThumbnailImage<={f}.thumb.jpg' {f} && rm {f}.thumb.jpg",
         34},
        {"lens and GPS latitude only",
         "cjpeg -quality 90 {ppm} > {f} && " + exif +
             "-LensMake=Tarkol '-LensModel=Tarkol 50mm' -SerialNumber=12345 -OffsetTime=+01:00 "
             "-OffsetTimeOriginal=+01:00 -InteropIndex=R98 -GPSLatitude=49.5 -GPSLatitudeRef=N {f}",
         34},
        {"JFIF in cm", "convert {ppm} -units PixelsPerCentimeter -density 118 -quality 90 {f}", 34},
    };
    TOtocka otocka;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ppm = dir / "base.ppm", photo = dir / "foto.jpg", exact = dir / "exact.jpg";
        Make("convert -seed 7 -size 256x192 plasma:fractal -blur 0x1 " + Quote(ppm));
        std::string command = c.make;
        for (size_t at; (at = command.find("{ppm}")) != std::string::npos;) command.replace(at, 5, Quote(ppm));
        for (size_t at; (at = command.find("{f}")) != std::string::npos;) command.replace(at, 3, Quote(photo));
        Make(command);
        ASSERT_EQ(RunTool("exiftool -validate -warning -s3 " + Quote(photo)).output, "OK\n");
        const std::string before = ExifListing(photo);
        const bool thumbnail = !ThumbnailSize(photo).empty();
        fs::copy_file(photo, exact);
        for (int turn = 1; turn <= 4; ++turn) {
            SCOPED_TRACE(turn);
            ASSERT_EQ(otocka.Turn(photo, 90), 1);
            Make("jpegtran -perfect -rotate 270 -copy none -outfile " + Quote(exact) + ".t " + Quote(exact) +
                 " && mv " + Quote(exact) + ".t " + Quote(exact));
            const double psnr = Psnr(photo, exact);
            EXPECT_GT(psnr, c.minPsnr);
            if (thumbnail) {
                EXPECT_EQ(ThumbnailSize(photo), turn % 2 ? "120 160" : "160 120");
                // The thumbnail is the turned picture made small.
                const fs::path small = dir / "small.ppm", thumb = dir / "thumb.ppm";
                Make("convert " + Quote(photo) + " -resize " + (turn % 2 ? "120x160!" : "160x120!") + " " +
                     Quote(small));
                Make("exiftool -b -ThumbnailImage " + Quote(photo) + " | djpeg > " + Quote(thumb));
                EXPECT_GT(Psnr(thumb, small), 25.0);
            }
        }
        EXPECT_EQ(ExifListing(photo), before);
        EXPECT_EQ(RunTool("exiftool -validate -warning -s3 " + Quote(photo)).output, "OK\n");
    }
}

// A camera's orientation tag no longer applies once the pixels were turned by
// hand: the tag becomes "normal", so viewers that honour it show what the photo
// program shows. A turn by 0 changes no pixels and keeps the tag.
TEST(Otocka, TurnedPhotoNoLongerCarriesTheCameraOrientation) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    const fs::path kept = dir / "kept.jpg";
    Make("convert -size 64x48 plasma:fractal -quality 90 " + Quote(photo));
    Make("exiftool -q -overwrite_original -Orientation#=6 -Make=Tarkol " + Quote(photo));
    fs::copy_file(photo, kept);
    const std::string tags = "exiftool -s3 -n -Orientation -Make ";

    TOtocka otocka;
    ASSERT_EQ(otocka.Turn(photo, 270), 1);
    EXPECT_EQ(RunTool(tags + Quote(photo)).output, "1\nTarkol\n");
    ASSERT_EQ(otocka.Turn(kept, 0), 1);
    EXPECT_EQ(RunTool(tags + Quote(kept)).output, "6\nTarkol\n");
}

// The photo program loads the library for every turn. The picture is large
// enough that a lost copy of it would stand out at once.
TEST(Otocka, LoadsAndUnloadsAHundredTimesWithoutLeaking) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    Make("convert -size 160x120 plasma:fractal " + Quote(photo));
    auto cycle = [&] {
        TOtocka otocka;
        EXPECT_STREQ(otocka.Version(), "2011-11-06");
        EXPECT_EQ(otocka.Turn(photo, 90), 1);
    };
    cycle();
    ASSERT_FALSE(LibraryMapped());
    const int files = OpenFileCount();
    const size_t heap = LiveHeapBytes();
    constexpr int kCycles = 100;
    for (int i = 0; i < kCycles; ++i) cycle();
    EXPECT_FALSE(LibraryMapped());
    EXPECT_EQ(OpenFileCount(), files);
    // The loader keeps a few kilobytes of its own bookkeeping. Under
    // AddressSanitizer every exit routine that a static object of the library
    // registers leaves a permanent entry of the sanitizer's own in the C
    // library's exit list (some 500 bytes a load here); LeakSanitizer checks
    // what the library itself loses.
#ifdef OTOCKA_TEST_ASAN
    constexpr size_t kPerCycle = 1024;
#else
    constexpr size_t kPerCycle = 0;
#endif
    const size_t growth = LiveHeapBytes() - heap;
    EXPECT_LT(growth, 32768 + kCycles * kPerCycle);
}

}  // namespace
