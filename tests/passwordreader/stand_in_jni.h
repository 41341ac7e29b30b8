// A stand-in for the Java virtual machine's side of JNIEnv: a real JNIEnv whose function table has only
// NewStringUTF, pointing at a recorder. Every other entry is null, so a call of any other JNI function
// crashes the test. The recorder keeps the bytes it was given and, on demand, fails as the JVM does when
// it cannot make a string (returns null).
#pragma once

#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

class StandInJni {
  public:
    StandInJni() {
        table_.NewStringUTF = &StandInJni::newStringUtf;
        env_.functions = &table_;
        current() = this;
    }
    ~StandInJni() { current() = nullptr; }
    StandInJni(const StandInJni&) = delete;
    StandInJni& operator=(const StandInJni&) = delete;

    JNIEnv* env() { return &env_; }
    void failNext() { failNext_ = true; }
    // The bytes of every string made so far, in order.
    std::vector<std::string> made() {
        std::lock_guard<std::mutex> hold(lock_);
        return made_;
    }
    // The bytes of the string behind a reference returned by NewStringUTF.
    std::string text(jstring s) {
        std::lock_guard<std::mutex> hold(lock_);
        return made_.at(reinterpret_cast<std::size_t>(s) - 1);
    }

  private:
    static StandInJni*& current() {
        static StandInJni* instance = nullptr;
        return instance;
    }
    static jstring JNICALL newStringUtf(JNIEnv*, const char* bytes) {
        StandInJni* self = current();
        std::lock_guard<std::mutex> hold(self->lock_);
        if (self->failNext_) {
            self->failNext_ = false;
            return nullptr;
        }
        self->made_.push_back(bytes);
        return reinterpret_cast<jstring>(self->made_.size());
    }

    JNINativeInterface_ table_{};
    JNIEnv env_{};
    std::mutex lock_;
    bool failNext_ = false;
    std::vector<std::string> made_;
};

extern "C" {
JNIEXPORT jstring JNICALL Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_readPassword(JNIEnv*,
                                                                                                jobject);
JNIEXPORT jstring JNICALL Java_com_zorvan_storage_loftmeter_handlers_ConfigHandler_passwordError(JNIEnv*,
                                                                                                 jobject);
}
