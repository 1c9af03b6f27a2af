// The shared test library carries the whole core archive; this file only gives it a source.
namespace vtc::internal {
int shared_library_anchor() {
    return 0;
}
} // namespace vtc::internal
