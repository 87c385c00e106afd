/*
 * Loads byte ranges of a file on a second thread while the caller goes on working. start() posts a
 * request under the mutex, threadLoop() copies it, does the file work unlocked and posts the
 * outcome, and take() waits for that outcome. One condition variable carries requests, results,
 * closing and stopping, so each waiter tests its own flags again on waking. A start() has to be
 * followed by take() before the next start(), because there is room for one request and one
 * result.
 */
#include "core/decode/KrvcBackgroundReader.h"

namespace korvane::core {

KrvcBackgroundReader::~KrvcBackgroundReader()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The loop looks at this flag between jobs, so a read in progress still writes to its
        // destination before the join returns, while a request not yet picked up is dropped.
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

bool KrvcBackgroundReader::ready()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return finished_;
}

void KrvcBackgroundReader::start(const std::string& path, uint64_t offset, uint64_t bytes, uint8_t* destination)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (path_ != path)
            path_ = path;
        offset_ = offset;
        bytes_ = bytes;
        destination_ = destination;
        finished_ = false;
        ok_ = false;
        requested_ = true;
    }
    if (!thread_.joinable())
        thread_ = std::thread([this] { threadLoop(); });
    pending_ = true;
    changed_.notify_all();
}

bool KrvcBackgroundReader::take()
{
    // With nothing started finished_ stays false, and the wait below would never end.
    if (!pending_)
        return false;
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return finished_; });
    finished_ = false;
    pending_ = false;
    return ok_;
}

void KrvcBackgroundReader::closeFile()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closeRequested_ = true;
    }
    changed_.notify_all();
}

void KrvcBackgroundReader::threadLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stopping_ || requested_ || closeRequested_; });
        if (stopping_)
            return;
        if (closeRequested_ && !requested_) {
            closeRequested_ = false;
            lock.unlock();
            in_.close();
            openPath_.clear();
            lock.lock();
            continue;
        }
        // A close request that meets a read request is dropped here, so the stream stays open if
        // the path is unchanged.
        closeRequested_ = false;
        requested_ = false;
        const uint64_t offset = offset_;
        const uint64_t bytes = bytes_;
        uint8_t* destination = destination_;
        if (openPath_ != path_) {
            in_.close();
            openPath_ = path_;
        }
        lock.unlock();
        bool ok = false;
        try {
            if (!in_.is_open()) {
                in_.clear();
                in_.open(openPath_, std::ios::binary);
            }
            if (in_.is_open()) {
                in_.clear();
                in_.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
                if (in_) {
                    in_.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(bytes));
                    // A range that runs past the end of the file gives a short count and is
                    // reported as a failure.
                    ok = static_cast<uint64_t>(in_.gcount()) == bytes;
                }
            }
        } catch (...) {
            ok = false;
        }
        if (!ok)
            in_.close(); // opened afresh for the next read
        lock.lock();
        ok_ = ok;
        finished_ = true;
        changed_.notify_all();
    }
}

} // namespace korvane::core
