/*
 * Runs a processor's work on the host's multithread suite and splits an image render window into
 * horizontal bands of whole rows. ImageProcessor::process checks the window against the
 * destination image, picks a band count from the window's size and the CPU count, and passes it to
 * Processor::multiThread. multiThread either hands threadEntry to the suite or loops on the
 * calling thread. Each multiThreadFunction call maps its index to one band and draws it through
 * multiThreadProcessImages. Exceptions on host threads are caught in threadEntry, the first one is
 * kept in the shared ThreadCall, and it is rethrown after the suite returns.
 */
#include "ofx/support_processing.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>

namespace OFX {

namespace MultiThread {

namespace {

// Shared by every host thread of one multiThread call. The mutex guards only error, so the first
// exception stored wins and later ones are dropped.
struct ThreadCall {
    Processor* processor;
    std::mutex mutex;
    std::exception_ptr error;
};

// The host calls this on its threads: nothing may escape into the host's C code.
void threadEntry(unsigned int threadIndex, unsigned int threadMax, void* arg) {
    auto* call = static_cast<ThreadCall*>(arg);
    try {
        call->processor->multiThreadFunction(threadIndex, threadMax);
    } catch (...) {
        std::lock_guard lock(call->mutex);
        if (!call->error)
            call->error = std::current_exception();
    }
}

} // namespace

unsigned int getNumCPUs() {
    unsigned int n = 1;
    const auto* suite = Private::gThreadSuite;
    // A failed call and a reported count of 0 both give 1, so callers always get at least one
    // thread.
    if (suite == nullptr || suite->multiThreadNumCPUs(&n) != kOfxStatOK || n == 0)
        return 1;
    return n;
}

unsigned int getThreadIndex() {
    unsigned int index = 0;
    const auto* suite = Private::gThreadSuite;
    if (suite == nullptr || suite->multiThreadIndex(&index) != kOfxStatOK)
        return 0;
    return index;
}

bool isSpawnedThread() {
    const auto* suite = Private::gThreadSuite;
    return suite != nullptr && suite->multiThreadIsSpawnedThread() != 0;
}

void Processor::multiThread(unsigned int nThreads) {
    if (nThreads == 0)
        nThreads = getNumCPUs();
    const auto* suite = Private::gThreadSuite;
    // The suite cannot be called from one of its own threads: run there one call after another.
    if (nThreads == 1 || suite == nullptr || isSpawnedThread()) {
        for (unsigned int i = 0; i < nThreads; ++i)
            multiThreadFunction(i, nThreads);
        return;
    }
    ThreadCall call{this, {}, {}};
    const OfxStatus status = suite->multiThread(threadEntry, nThreads, &call);
    // A thread's exception is rethrown before the suite's status is looked at, so it takes the
    // place of any error status the suite returned.
    if (call.error)
        std::rethrow_exception(call.error);
    throwSuiteStatusException(status);
}

} // namespace MultiThread

ImageProcessor::ImageProcessor(ImageEffect& effect) : _effect(effect) {}

void ImageProcessor::setGPURenderArgs(const RenderArguments& args) {
    _isEnabledOpenGLRender = args.isEnabledOpenGLRender;
    _isEnabledCudaRender = args.isEnabledCudaRender;
    _isEnabledMetalRender = args.isEnabledMetalRender;
    _isEnabledOpenCLRender = args.isEnabledOpenCLRender;
    _pCudaStream = args.pCudaStream;
    _pMetalCmdQ = args.pMetalCmdQ;
    _pOpenCLCmdQ = args.pOpenCLCmdQ;
}

unsigned int ImageProcessor::bandCount(const OfxRectI& window, unsigned int cpus) {
    // Width is capped at 4096 and int64 keeps the product from overflowing. Example: 1920x1080
    // gives 1920*1080/4096 = 506 by pixels, so 8 CPUs give min(8, 506) = 8 bands.
    const int64_t width = std::min<int64_t>(int64_t{window.x2} - window.x1, 4096);
    const int64_t height = int64_t{window.y2} - window.y1;
    if (width <= 0 || height <= 0)
        return 1;
    // Windows under 4096 pixels give 0 here and end as one band: 100x30 = 3000/4096 = 0, and
    // max(1, 0) = 1.
    const int64_t byPixels = width * height / 4096;
    return static_cast<unsigned int>(
        std::max<int64_t>(1, std::min<int64_t>(std::max(cpus, 1U), byPixels)));
}

OfxRectI ImageProcessor::band(const OfxRectI& window, unsigned int index, unsigned int count) {
    const int64_t height = int64_t{window.y2} - window.y1;
    OfxRectI b = window;
    // Integer division spreads the rows so bands differ by at most one row and the last band ends
    // exactly at y2. Example: height 10 and count 3 give rows 0-3, 3-6 and 6-10.
    b.y1 = static_cast<int>(window.y1 + height * index / count);
    b.y2 = static_cast<int>(window.y1 + height * (index + 1) / count);
    return b;
}

void ImageProcessor::process() {
    if (_dstImg == nullptr)
        return;
    const OfxRectI w = _renderWindow;
    const OfxRectI bounds = _dstImg->getBounds();
    if (w.x2 <= w.x1 || w.y2 <= w.y1)
        return;
    // A window reaching outside the destination is skipped entirely, not clipped.
    if (w.x1 < bounds.x1 || w.y1 < bounds.y1 || w.x2 > bounds.x2 || w.y2 > bounds.y2)
        return;
    multiThread(bandCount(w, MultiThread::getNumCPUs()));
}

void ImageProcessor::multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) {
    const OfxRectI b = band(_renderWindow, threadIndex, threadMax);
    // A count above the height, possible when multiThread gets another count, leaves some bands
    // empty: height 2 and count 3 give band 0 the rows 0..0, which is skipped.
    if (b.y2 > b.y1)
        multiThreadProcessImages(b);
}

} // namespace OFX
