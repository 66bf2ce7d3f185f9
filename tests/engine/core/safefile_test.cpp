// The safe write replaces a file as the same file, or leaves it as it was.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/ieexcept.h"
#include "core/iesafefile.h"
#include "testsupport.h"

namespace fs = std::filesystem;
using testsupport::LeaveFree;
using testsupport::OnSmallDisk;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

const std::vector<uint8_t> kOld{'o', 'l', 'd'};
const std::vector<uint8_t> kNew{'n', 'e', 'w', ' ', 'b', 'y', 't', 'e', 's'};

void SafeWrite(const fs::path& p, const std::vector<uint8_t>& bytes) {
    ie::TIESafeFileStream out(p.string());
    ASSERT_EQ(out.Write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
    out.Commit();
}

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Owner, group, permissions and an extended attribute of a file that a second
// user owns survive a replacement by root.
TEST(SafeFile, ReplacedFileKeepsOwnerGroupModeAndAttributes) {
    ASSERT_EQ(geteuid(), 0u) << "the test gives the file to another user";
    const passwd* nobody = getpwnam("nobody");
    const group* nogroup = getgrnam("nogroup");
    ASSERT_TRUE(nobody && nogroup);
    TempDir dir;
    const fs::path p = dir / "foto.jpg";
    WriteFileBytes(p, kOld);
    ASSERT_EQ(chown(p.c_str(), nobody->pw_uid, nogroup->gr_gid), 0);
    ASSERT_EQ(chmod(p.c_str(), 0640), 0);
    ASSERT_EQ(setxattr(p.c_str(), "user.pacient", "1234", 4, 0), 0);

    SafeWrite(p, kNew);
    EXPECT_EQ(ReadFileBytes(p), kNew);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_gid, nogroup->gr_gid);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    char value[16] = {};
    EXPECT_EQ(getxattr(p.c_str(), "user.pacient", value, sizeof value), 4);
    EXPECT_STREQ(value, "1234");
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"foto.jpg"});
}

// A file with two names is rewritten in place: both names show the new bytes.
TEST(SafeFile, HardLinkedFileIsRewrittenInPlace) {
    TempDir dir;
    const fs::path p = dir / "foto.jpg", other = dir / "archiv.jpg";
    WriteFileBytes(p, kOld);
    fs::create_hard_link(p, other);
    ASSERT_EQ(fs::hard_link_count(p), 2u);
    SafeWrite(p, kNew);
    EXPECT_EQ(ReadFileBytes(p), kNew);
    EXPECT_EQ(ReadFileBytes(other), kNew);
    EXPECT_EQ(fs::hard_link_count(p), 2u);
    // A shorter content leaves no tail of the old one.
    SafeWrite(other, kOld);
    EXPECT_EQ(ReadFileBytes(p), kOld);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"archiv.jpg", "foto.jpg"}));
}

// Names up to the system's longest, a dangling link, a read-only file (also for
// root), and a write that is never committed.
TEST(SafeFile, NamesLinksAndProtection) {
    TempDir dir;
    const fs::path longName = dir / (std::string(251, 'n') + ".jpg");
    WriteFileBytes(longName, kOld);
    SafeWrite(longName, kNew);
    EXPECT_EQ(ReadFileBytes(longName), kNew);

    const fs::path link = dir / "odkaz.jpg", target = dir / "cil.jpg";
    fs::create_symlink("cil.jpg", link);
    SafeWrite(link, kNew);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFileBytes(target), kNew);

    const fs::path readOnly = dir / "chraneny.jpg";
    WriteFileBytes(readOnly, kOld);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read);
    EXPECT_THROW(SafeWrite(readOnly, kNew), ie::EFCreateError);
    EXPECT_EQ(ReadFileBytes(readOnly), kOld);

    {
        ie::TIESafeFileStream out(target.string());
        out.Write(kOld.data(), int64_t(kOld.size()));
    }
    EXPECT_EQ(ReadFileBytes(target), kNew);
    EXPECT_EQ(Names(dir.path()).size(), 4u);
}

// A temporary file that a killed write left beside its target (named, not
// yet renamed) goes with the next write of that target; one that a live
// writer holds (its lock) stays, and the write takes another name.
TEST(SafeFile, NextWriteTakesAwayWhatAKilledWriteLeft) {
    TempDir dir;
    const fs::path photo = dir / "foto.jpg";
    WriteFileBytes(photo, kOld);
    const std::string left = ie::TIESafeFileStream::SiblingName(photo.string(), 0);
    EXPECT_EQ(fs::path(left).parent_path(), dir.path());
    EXPECT_NE(ie::TIESafeFileStream::SiblingName(photo.string(), 1), left);
    WriteFileBytes(left, kOld);
    SafeWrite(photo, kNew);
    EXPECT_EQ(ReadFileBytes(photo), kNew);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"foto.jpg"});

    WriteFileBytes(left, kOld);
    const int held = open(left.c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    ASSERT_EQ(fcntl(held, F_OFD_SETLK, &whole), 0);
    SafeWrite(photo, kOld);
    EXPECT_EQ(ReadFileBytes(photo), kOld);
    EXPECT_EQ(ReadFileBytes(left), kOld);
    EXPECT_EQ(Names(dir.path()).size(), 2u);
    close(held);
    SafeWrite(photo, kNew);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"foto.jpg"});
}

// On a disk that holds the new bytes once but not a second time, a file with
// two names cannot be overwritten in place: the commit says the disk is
// full and both names keep the old bytes. A file with one name whose new
// bytes do not fit at all is refused the same way, whether or not the writer
// looked at its short write. With room, both are written. (A tmpfs of its
// own, in a child process.)
TEST(SafeFile, FullDiskKeepsTheOldFile) {
    TempDir dir;
    const fs::path disk = dir / "disk";
    fs::create_directory(disk);
    const std::string seen = OnSmallDisk(disk, 256 << 10, [&]() -> std::string {
        const fs::path p = disk / "foto.jpg", other = disk / "archiv.jpg", filler = disk / "filler";
        const std::vector<uint8_t> old(8 << 10, 'o'), bigger(32 << 10, 'n');
        std::string out;
        auto attempt = [&](const fs::path& name, const std::vector<uint8_t>& bytes) {
            try {
                ie::TIESafeFileStream s(name.string());
                s.Write(bytes.data(), int64_t(bytes.size()));  // a writer that does not look
                s.Commit();
                return std::string("written");
            } catch (const ie::EFCreateError& e) {
                return std::string(e.what()).find("No space left on device") != std::string::npos
                           ? std::string("refused: disk full")
                           : std::string("refused: ") + e.what();
            }
        };
        auto state = [&] {
            return std::string(ReadFileBytes(p) == old ? "old" : ReadFileBytes(p) == bigger ? "new" : "cut") +
                   (fs::exists(other) ? ReadFileBytes(other) == ReadFileBytes(p) ? " linked" : " apart" : "") + " " +
                   std::to_string(std::distance(fs::directory_iterator(disk), fs::directory_iterator()));
        };
        WriteFileBytes(p, old);
        fs::create_hard_link(p, other);
        // Room for the new bytes once, and 8 KiB more: not the 24 KiB the
        // shared file grows by.
        if (!LeaveFree(filler, 40 << 10)) return "no filler";
        out += attempt(p, bigger) + ", " + state() + "; ";
        if (!LeaveFree(filler, 100 << 10)) return "no filler";
        out += attempt(p, bigger) + ", " + state() + "; ";
        fs::remove(other);
        WriteFileBytes(p, old);
        if (!LeaveFree(filler, 16 << 10)) return "no filler";
        out += attempt(p, bigger) + ", " + state() + "; ";
        if (!LeaveFree(filler, 100 << 10)) return "no filler";
        out += attempt(p, bigger) + ", " + state();
        return out;
    });
    EXPECT_EQ(seen,
              "refused: disk full, old linked 3; written, new linked 3; "
              "refused: disk full, old 2; written, new 2");
}

// Writes are gathered into blocks: what a writer sees of the stream (where it
// stands, its size, a header patched after the rows, bytes read back) and
// the file made are as if every write had gone straight out.
TEST(SafeFile, GatheredWritesKeepPositionsSizeAndPatches) {
    TempDir dir;
    const fs::path p = dir / "foto.bmp";
    std::vector<uint8_t> expected;
    {
        ie::TIESafeFileStream s(p.string());
        const std::vector<uint8_t> header(14, 0);
        ASSERT_EQ(s.Write(header.data(), 14), 14);
        expected = header;
        // Rows of 18,000 bytes, then one piece larger than a block.
        for (int row = 0; row < 100; ++row) {
            std::vector<uint8_t> bytes(18000, uint8_t(row));
            EXPECT_EQ(s.Position(), int64_t(expected.size()));
            ASSERT_EQ(s.Write(bytes.data(), int64_t(bytes.size())), int64_t(bytes.size()));
            expected.insert(expected.end(), bytes.begin(), bytes.end());
        }
        const std::vector<uint8_t> large(3 << 20, 0x5A);
        ASSERT_EQ(s.Write(large.data(), int64_t(large.size())), int64_t(large.size()));
        expected.insert(expected.end(), large.begin(), large.end());
        const uint8_t tail[3] = {1, 2, 3};
        ASSERT_EQ(s.Write(tail, 3), 3);
        expected.insert(expected.end(), tail, tail + 3);
        EXPECT_EQ(s.Size(), int64_t(expected.size()));
        // The header patched after the rows, and read back.
        s.Seek(2, ie::soBeginning);
        const uint8_t size[4] = {0x11, 0x22, 0x33, 0x44};
        ASSERT_EQ(s.Write(size, 4), 4);
        std::copy(size, size + 4, expected.begin() + 2);
        EXPECT_EQ(s.Position(), 6);
        s.Seek(0, ie::soBeginning);
        uint8_t back[8] = {};
        ASSERT_EQ(s.Read(back, 8), 8);
        EXPECT_TRUE(std::equal(back, back + 8, expected.begin()));
        s.Seek(0, ie::soEnd);
        ASSERT_EQ(s.Write(tail, 3), 3);
        expected.insert(expected.end(), tail, tail + 3);
        s.Commit();
    }
    EXPECT_EQ(ReadFileBytes(p), expected);
}

}  // namespace
