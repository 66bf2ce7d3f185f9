// The safe write replaces a file as the same file, or leaves it as it was.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/ieexcept.h"
#include "core/iesafefile.h"
#include "testsupport.h"

namespace fs = std::filesystem;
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

}  // namespace
