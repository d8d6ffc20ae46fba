// The calling command interpreter's environment block: finding it, checking it
// and editing one variable in it.
//
// The block is read again for every operation (the calling script owns the
// file), edited in memory without ever writing past its capacity, and stored
// back whole, so the file holds either the old block or the new one.
#include "fileops/parent_env.h"

#include <cstring>

#include "platform/host/host_launch.h"

namespace {

constexpr int ENV_PARAGRAPH = 16;
constexpr int ENV_PARAGRAPHS_LIMIT = 0x1000;   // a block of 64 KB or more is no environment
constexpr int ENV_CAPACITY_MAX = (ENV_PARAGRAPHS_LIMIT - 1) * ENV_PARAGRAPH;
constexpr int ENV_NAME_MAX = 22;

uint8_t env_block[ENV_CAPACITY_MAX];
int env_capacity = 0;

// Offset of the block's final NUL (the second of the terminating pair), or
// the capacity when the strings fill the block without one.
int block_end() {
    int i = 0;
    while (i < env_capacity) {
        if (env_block[i] == 0) return i;
        while (i < env_capacity && env_block[i] != 0) ++i;
        ++i;
    }
    return env_capacity;
}

// Length of the string at offset at, without its NUL (bounded by the block).
int string_length(int at) {
    int n = 0;
    while (at + n < env_capacity && env_block[at + n] != 0) ++n;
    return n;
}

// Offset of the string "NAME=..." for the upper-cased name, -1 when none.
int find_string(const char* name, int end) {
    const int n = int(std::strlen(name));
    for (int at = 0; at < end; at += string_length(at) + 1) {
        if (at + n + 1 > end) break;
        if (std::memcmp(env_block + at, name, size_t(n)) == 0 && env_block[at + n] == '=') return at;
    }
    return -1;
}

void upper_name(const char* name, char* out) {
    int i = 0;
    for (; name[i] && i < ENV_NAME_MAX; ++i) {
        char c = name[i];
        out[i] = (c >= 'a' && c <= 'z') ? char(c - 0x20) : c;
    }
    out[i] = 0;
}

// Removes the string at offset at and moves the rest of the block down; the
// bytes left free at the top become NULs, so the block stays terminated.
void remove_string(int at) {
    const int end = block_end();
    const int stop = end < env_capacity ? end + 1 : env_capacity;
    int len = string_length(at) + 1;
    if (at + len > stop) len = stop - at;
    std::memmove(env_block + at, env_block + at + len, size_t(stop - at - len));
    std::memset(env_block + stop - len, 0, size_t(len));
}

int store() { return host_handoff_store(env_block, env_capacity) ? 0 : -2; }

}  // namespace

// Every string is NAME=value; a value may hold '=' itself (MAKEFLAGS,
// LS_COLORS), so a string only needs one.
int env_block_valid(const uint8_t* block, int capacity) {
    if (capacity <= 0 || (capacity + ENV_PARAGRAPH - 1) / ENV_PARAGRAPH >= ENV_PARAGRAPHS_LIMIT) return 0;
    if (block[0] == 0 || block[0] == '=') return 0;
    bool equals = false;
    for (int i = 0; i < capacity; ++i) {
        if (block[i] == '=') {
            equals = true;
        } else if (block[i] == 0) {
            if (!equals) return 0;
            if (i + 1 < capacity && block[i + 1] == 0) return 1;
            equals = false;
        }
    }
    return 1;   // the end of the block ends the scan too
}

int env_locate() {
    int size = host_handoff_load(env_block, ENV_CAPACITY_MAX);
    if (size <= 0 || !env_block_valid(env_block, size)) {
        env_capacity = 0;
        return -1;
    }
    env_capacity = size;
    return 0;
}

int env_delete(const char* name) {
    if (env_locate() != 0) return -2;
    char upper[ENV_NAME_MAX + 1];
    upper_name(name, upper);
    int at = find_string(upper, block_end());
    if (at < 0) return 0;
    remove_string(at);
    return store();
}

int env_set(const char* name, const char* value) {
    if (env_locate() != 0) return -2;
    if (!value[0]) return env_delete(name);
    char upper[ENV_NAME_MAX + 1];
    upper_name(name, upper);
    const int n = int(std::strlen(upper)), v = int(std::strlen(value));
    const int end = block_end();
    const int room = env_capacity - end;
    int at = find_string(upper, end);
    if (at < 0) {
        if (n + v + 2 >= room) return -1;
        // The new string takes the place of the terminating empty string.
        std::memcpy(env_block + end, upper, size_t(n));
        env_block[end + n] = '=';
        std::memcpy(env_block + end + n + 1, value, size_t(v));
        env_block[end + n + 1 + v] = 0;
        env_block[end + n + 2 + v] = 0;
        return store();
    }
    const int old_value = at + n + 1;
    const int o = string_length(old_value);
    if (v >= o && v - o >= room) return -1;
    // Everything after the old value moves by the difference, up to and
    // including the final NUL; bytes a shorter value leaves free become NULs.
    const int stop = end < env_capacity ? end + 1 : env_capacity;
    const int tail = stop - (old_value + o);
    std::memmove(env_block + old_value + v, env_block + old_value + o, size_t(tail));
    std::memcpy(env_block + old_value, value, size_t(v));
    if (v < o) std::memset(env_block + stop - (o - v), 0, size_t(o - v));
    return store();
}
