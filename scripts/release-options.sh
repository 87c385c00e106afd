# The configuration of the release build in build/, shared by the main job
# and the test suite so that one build folder serves both: whichever runs
# second builds only what the first left out.
#
# Plain: no precompiled headers and no batched sources, so every file of the
# program, the tests and the benchmarks is compiled on its own, as a packager
# or a user building by hand compiles it; a file that leans on another's
# includes fails here. The build type is RelWithDebInfo (-O2 -g, asserts
# off), but KORVANE_DEBUG_LEVEL=0 adds -g0 after its -g, and the last -g
# option counts: the objects carry no debug information, which keeps the
# compile and the links short (a failure is rerun by hand in a build with
# it, for example -DKORVANE_DEBUG_LEVEL=2).
release_options=(
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVANE_DEBUG_LEVEL=0
  -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON
  -DKORVANE_PCH=OFF -DKORVANE_UNITY=OFF
)
