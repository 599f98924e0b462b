// jemalloc's settings, read from this symbol when the collector starts
// (MALLOC_CONF in the environment still adds to them). A body may be up to
// --body-limit bytes, and every edge thread has an arena of its own, where a
// freed large block would wait to be reused by that thread alone: with many
// large bodies at once the peak doubled glibc's and the memory stayed taken.
// Blocks of 256 KiB and more go to one arena that returns them to the system
// when they are freed; documents of a few kilobytes never reach it.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf = "oversize_threshold:262144";
}
