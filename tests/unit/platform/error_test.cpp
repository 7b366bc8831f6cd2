// Error values from errno, and the descriptor owner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

#include "platform/result.hpp"
#include "platform/unique_fd.hpp"

namespace {

TEST(ErrorFromErrno, CarriesTheCodeAndTheSystemsText) {
    struct Case {
        int code;
        const char* text;
    };
    for (const Case& c :
         {Case{ENOENT, "No such file or directory"}, Case{EACCES, "Permission denied"},
          Case{ECONNREFUSED, "Connection refused"}}) {
        const platform::Error error = platform::error_from_errno(c.code);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.message, c.text);
    }
    EXPECT_EQ(platform::error_from_errno(99999).message, "Unknown error 99999");

    errno = EPIPE;
    const platform::Error last = platform::last_error();
    EXPECT_EQ(last.code, EPIPE);
    EXPECT_EQ(last.message, "Broken pipe");
}

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesWhatItOwnsAndNothingItHandedOn) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        platform::UniqueFd owner(ends[0]);
        platform::UniqueFd other(ends[1]);
        owner = std::move(other);  // must close ends[0], which it held until now
        EXPECT_FALSE(is_open(ends[0]));
        EXPECT_EQ(owner.get(), ends[1]);
        EXPECT_FALSE(other.valid());
        const int released = owner.release();
        EXPECT_EQ(released, ends[1]);
    }
    EXPECT_TRUE(is_open(ends[1])) << "a released descriptor belongs to the caller";
    ::close(ends[1]);
}

}  // namespace
