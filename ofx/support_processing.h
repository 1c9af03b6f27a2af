#pragma once

// Processing on the host's threads: the multithread suite behind OFX::MultiThread, and the image
// processor that splits a render window into bands of whole rows.

#include "ofx/support_effect.h"

namespace OFX {

namespace MultiThread {

// The host's CPU count for plug-in threads; 1 when the host has no multithread suite.
unsigned int getNumCPUs();
// The index of the calling spawned thread, 0 elsewhere.
unsigned int getThreadIndex();
bool isSpawnedThread();

// Runs multiThreadFunction on n host threads. An exception thrown on any of them is carried
// back and rethrown by multiThread once every thread has returned.
class Processor {
public:
    Processor() = default;
    virtual ~Processor() = default;
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    virtual void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) = 0;

    // nThreads 0 means one per CPU; without a multithread suite, or on one of its threads, the
    // calls run one after another on the calling thread.
    virtual void multiThread(unsigned int nThreads = 0);
};

} // namespace MultiThread

class ImageProcessor : public MultiThread::Processor {
public:
    explicit ImageProcessor(ImageEffect& effect);

    void setDstImg(Image* image) noexcept { _dstImg = image; }
    void setRenderWindow(const OfxRectI& window) noexcept { _renderWindow = window; }
    void setGPURenderArgs(const RenderArguments& args);

    // Draws the render window: nothing when it is empty or not inside the destination's bounds;
    // otherwise max(1, min(CPUs, min(width, 4096) * height / 4096)) bands of whole rows, each on
    // its own thread.
    virtual void process();

    // The number of bands process() uses for a window on a host with cpus CPUs.
    static unsigned int bandCount(const OfxRectI& window, unsigned int cpus);
    // Band index of count over the window.
    static OfxRectI band(const OfxRectI& window, unsigned int index, unsigned int count);

    virtual void multiThreadProcessImages(OfxRectI window) = 0;

protected:
    void multiThreadFunction(unsigned int threadIndex, unsigned int threadMax) override;

    ImageEffect& _effect;
    Image* _dstImg = nullptr;
    OfxRectI _renderWindow{};
    bool _isEnabledOpenGLRender = false;
    bool _isEnabledCudaRender = false;
    bool _isEnabledMetalRender = false;
    bool _isEnabledOpenCLRender = false;
    void* _pCudaStream = nullptr;
    void* _pMetalCmdQ = nullptr;
    void* _pOpenCLCmdQ = nullptr;
};

} // namespace OFX
