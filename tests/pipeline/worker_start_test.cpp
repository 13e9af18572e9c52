#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "pipeline/captions_pipeline.h"
#include "support/pipeline_harness.h"

// While set, this test program's threads cannot be created: pthread_create
// is replaced here (the program's own definition comes first in the
// dynamic lookup) and fails as it does when a process is out of threads.
std::atomic<bool> refuse_new_threads{false};

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                              void* (*routine)(void*), void* arg) {
  if (refuse_new_threads) return EAGAIN;
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attr, routine, arg);
}

namespace captions {
namespace {

using namespace captions::testing;

// A start whose worker thread cannot be created is a failed start like any
// other: one error, nothing running, no server left, and the next start
// works.
TEST(WorkerStart, RefusedThreadRollsTheStartBack) {
  if (!fixtures_present()) GTEST_SKIP() << "generated models and speech are missing";
  ScriptedServerKnobs knobs;
  EngineConfig config = test_config(nullptr);
  config.threads = 1;  // the speech models then start no threads of their own
  config.enable_translation = true;
  config.llama_bin = scripted_server_path();
  EventRecorder recorder;
  CaptionsPipeline pipeline;

  refuse_new_threads = true;
  const bool started = pipeline.start(config, recorder.sink());
  refuse_new_threads = false;
  EXPECT_FALSE(started);
  EXPECT_FALSE(pipeline.is_running());
  const auto errors = recorder.of<ErrorEvent>();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code, "WORKER_START_FAILED");
  EXPECT_EQ(errors[0].message.rfind("cannot start the worker thread: ", 0), 0u) << errors[0].message;
  EXPECT_TRUE(no_child_processes()) << "the translation server outlived the failed start";
  pipeline.push_external_final("nobody takes this", "en", 0, 0, 0);
  EXPECT_EQ(recorder.events().size(), 1u);

  ASSERT_TRUE(pipeline.start(config, recorder.sink()));
  pipeline.push_external_final("good morning", "en", 0, 1000, 0);
  ASSERT_TRUE(recorder.wait_for_count("final", 1));
  EXPECT_EQ(recorder.of<FinalEvent>()[0].translated_text, "[French] good morning");
  pipeline.stop(false);
  EXPECT_TRUE(no_child_processes());
}

}  // namespace
}  // namespace captions
