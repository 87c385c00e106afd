// Keeps every layer library non-empty while its folders are still being filled.
namespace {
[[maybe_unused]] constexpr int kLayerAnchor = 0;
}
