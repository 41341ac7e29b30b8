// What the Windows programs take from the C++ runtime, and no more.
//
// The service and vyxctl are built without exceptions and RTTI: nothing in
// them throws or catches. Their memory comes straight from the C runtime's
// heap, and an allocation that fails ends the process at once, as the
// uncaught std::bad_alloc it replaces did (std::terminate, then abort: exit
// code 3, and the service manager sees the service end). The standard
// library's own error paths (a string grown past its maximum, an index out of
// range), which cannot be reached from this code, end it the same way. Defining
// them here keeps the library's exception machinery, the unwinder and the
// verbose terminate handler out of the binaries.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size) {
    void* memory = std::malloc(size != 0 ? size : 1);
    if (memory == nullptr) {
        std::abort();
    }
    return memory;
}

void* operator new[](std::size_t size) {
    return operator new(size);
}

// The nothrow forms (the library's temporary buffers ask with them) give
// nullptr on failure, as they must.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size != 0 ? size : 1);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

#if defined(__GLIBCXX__)
// libstdc++ (the GCC builds) throws from out-of-line functions of its own,
// which these replace.
namespace std {

[[noreturn]] void __throw_bad_alloc() {
    std::abort();
}
[[noreturn]] void __throw_bad_array_new_length() {
    std::abort();
}
[[noreturn]] void __throw_length_error(const char*) {
    std::abort();
}
[[noreturn]] void __throw_logic_error(const char*) {
    std::abort();
}
[[noreturn]] void __throw_out_of_range(const char*) {
    std::abort();
}
[[noreturn]] void __throw_out_of_range_fmt(const char*, ...) {
    std::abort();
}
[[noreturn]] void __throw_invalid_argument(const char*) {
    std::abort();
}
[[noreturn]] void __throw_bad_function_call() {
    std::abort();
}
[[noreturn]] void __throw_system_error(int) {
    std::abort();
}

} // namespace std
#elif defined(_LIBCPP_VERSION)
// libc++ (the clang builds), built without exceptions for these programs,
// ends every such path in one replaceable function, which would print its
// message through the C runtime's printf first.
_LIBCPP_BEGIN_NAMESPACE_STD
[[noreturn]] void __libcpp_verbose_abort(const char*, ...) {
    std::abort();
}
_LIBCPP_END_NAMESPACE_STD
#endif
