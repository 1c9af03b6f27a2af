/*
 * Starts eight threads that wait on one flag and then, all at once, each embed the same
 * 200000-byte file and restore the chunk list they got back. Every thread must end up holding the
 * same EmbeddedFIT object for the embed and the same one for the restore. So concurrent calls on
 * one unchanged file, or on one equal list, share a single result, and the restored bytes equal
 * the embedded ones.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "session/embedded_fit.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

TEST(EmbeddedFitConcurrency, InstancesShareOneEmbedAndOneRestore) {
    test::TempDir dir;
    const std::string path = (dir.path() / "ride.fit").string();
    {
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 200000; ++i) {
            out.put(static_cast<char>((i * 7919) % 251));
        }
    }
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<EmbeddedFIT>> embedded(kThreads);
    std::vector<std::shared_ptr<EmbeddedFIT>> restored(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            // Spinning on the flag holds each thread back until all of them exist, so the calls
            // overlap.
            while (!go) {
                std::this_thread::yield();
            }
            std::string error;
            EXPECT_TRUE(embed_fit(path, embedded[i], error, false)) << error;
            EXPECT_TRUE(restore_fit_chunks(embedded[i]->chunks, path, restored[i], error)) << error;
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(embedded[i], embedded[0]);
        EXPECT_EQ(restored[i], restored[0]);
    }
    EXPECT_EQ(*restored[0]->bytes, *embedded[0]->bytes);
}

} // namespace
} // namespace vtc
