// Bounded writes to a caller's blocking pipe that the process could not
// reopen as its own: two writers of the process that both find room for one
// piece take turns, so that the second never blocks on a pipe the first
// filled.

#include "common/BoundedWrite.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    // In the test's own process: a child forked from it would start with any
    // lock another of its threads held at that moment (the sanitizers'
    // allocator has such locks), and its writers would hang on that instead.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    const std::string piece(PIPE_BUF, 'a');
    char drain[PIPE_BUF];
    for (int round = 0; round < 200; ++round) {
        leaveRoomForOnePiece(fds[0], fds[1]);
        std::atomic<int> ready{0};
        std::atomic<int> done{0};
        size_t written[2] = {};
        auto writer = [&](int i) {
            ready.fetch_add(1);
            while (ready.load() < 2) {
            }
            written[i] = korvane::common::writeWithin(fds[1], piece, std::chrono::milliseconds(20));
            done.fetch_add(1);
        };
        std::thread a(writer, 0), b(writer, 1);
        // Each write waits 20 ms at most: a writer still writing seconds
        // later blocks on the full pipe. Reading the pipe lets it go, so that
        // the test ends and says so.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (done.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const bool blocked = done.load() < 2;
        while (done.load() < 2) {
            (void)!::read(fds[0], drain, sizeof drain);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        a.join();
        b.join();
        ASSERT_FALSE(blocked) << "a writer blocked on the full pipe in round " << round;
        ASSERT_EQ(written[0] + written[1], piece.size()) << "round " << round;
        while (::read(fds[0], drain, sizeof drain) > 0) {
        }
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
