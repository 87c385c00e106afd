#pragma once
// One background read of a byte range of a clip file at a time, on a thread
// that is started with the first read and keeps its own stream open between
// reads, so a read in steady state allocates nothing. Owned and driven by
// one decoder thread.

#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace korvane::core {

class KrvcBackgroundReader {
public:
    KrvcBackgroundReader() = default;
    ~KrvcBackgroundReader();
    KrvcBackgroundReader(const KrvcBackgroundReader&) = delete;
    KrvcBackgroundReader& operator=(const KrvcBackgroundReader&) = delete;

    // A read was started and its result not yet taken.
    bool pending() const { return pending_; }
    // The pending read has finished.
    bool ready();
    // Starts reading bytes at offset of the file at path into destination,
    // which must stay valid until take(). Only when nothing is pending.
    void start(const std::string& path, uint64_t offset, uint64_t bytes, uint8_t* destination);
    // Waits for the pending read; true when every byte was read.
    bool take();
    // Closes the stream (after a pending read has been taken).
    void closeFile();

private:
    void threadLoop();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
    bool pending_ = false; // decoder thread only
    bool requested_ = false;
    bool finished_ = false;
    bool ok_ = false;
    bool closeRequested_ = false;
    bool stopping_ = false;
    std::string path_;
    uint64_t offset_ = 0;
    uint64_t bytes_ = 0;
    uint8_t* destination_ = nullptr;

    // Reader thread only.
    std::ifstream in_;
    std::string openPath_;
};

} // namespace korvane::core
