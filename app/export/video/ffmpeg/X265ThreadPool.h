#pragma once
// Sizes libx265's own thread pool to the CPUs the run is given: left to
// itself, x265 counts every CPU of the machine, whatever the affinity mask
// or cgroup quota says. Called on the thread that opens the encoder, before
// avcodec_open2.

struct AVCodecContext;

namespace korvane::core {

// Adds "pools=<cpus>" to the context's x265-params, keeping any parameter
// set there before; x265 derives its frame threads from the pool's size.
// False (and logged) when libx265 does not take the parameter.
bool limitX265ThreadPool(AVCodecContext* ctx, unsigned cpus);

} // namespace korvane::core
