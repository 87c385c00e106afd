// Bounded writes to a caller's blocking pipe that the process could not
// reopen as its own: two writers of the process that both find room for one
// piece take turns, so that the second never blocks on a pipe the first
// filled.

#include "common/BoundedWrite.h"
#include "support/OtherUser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The pipe full but for one piece of PIPE_BUF bytes; the write end blocking.
void leaveRoomForOnePiece(int readFd, int writeFd)
{
    char block[PIPE_BUF] = {};
    ::fcntl(writeFd, F_SETFL, O_NONBLOCK);
    while (::write(writeFd, block, sizeof block) > 0) {
    }
    ::fcntl(writeFd, F_SETFL, 0);
    (void)!::read(readFd, block, sizeof block);
}

} // namespace

TEST(BoundedWrite, TwoWritersOfOneBlockingPipeNeverBothTakeItsLastRoom)
{
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        int fds[2];
        if (::pipe(fds) != 0)
            ::_exit(2);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        const std::string piece(PIPE_BUF, 'a');
        for (int round = 0; round < 200; ++round) {
            leaveRoomForOnePiece(fds[0], fds[1]);
            std::atomic<int> ready{0};
            size_t written[2] = {};
            auto writer = [&](int i) {
                ready.fetch_add(1);
                while (ready.load() < 2) {
                }
                written[i] = korvane::common::writeWithin(fds[1], piece, std::chrono::milliseconds(20));
            };
            std::thread a(writer, 0), b(writer, 1);
            a.join();
            b.join();
            if (written[0] + written[1] != piece.size())
                ::_exit(3);
            char drain[PIPE_BUF];
            while (::read(fds[0], drain, sizeof drain) > 0) {
            }
        }
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    EXPECT_EQ(korvane::test::waitForChild(child, 20000), 0) << "-1: a writer blocked on the full pipe";
}
