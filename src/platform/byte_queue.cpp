/*
 * Queued bytes start at head_ and run for len_ bytes, going on at the start of data_ when they
 * reach its end. The write position is not stored; it is worked out as Index(len_). Push and Pop
 * copy bytes through the ring, while FreeSpace followed by Commit lets a caller fill it directly.
 */
#include "platform/byte_queue.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

void ByteQueue::Reset(size_t capacity) {
  // An unchanged capacity keeps the buffer and only empties it.
  if (capacity != capacity_) {
    data_.reset();
    capacity_ = 0;
    if (capacity > 0) data_ = std::make_unique<char[]>(capacity);
    capacity_ = capacity;
  }
  head_ = len_ = 0;
}

void ByteQueue::Release() {
  data_.reset();
  capacity_ = head_ = len_ = 0;
}

size_t ByteQueue::Push(const char* bytes, size_t n) {
  n = std::min(n, room());
  if (n == 0) return 0;
  size_t tail = Index(len_);
  // With capacity 8, head_ 6 and len_ 1, a push of 4 has tail 7: one byte goes there, three to the
  // start.
  size_t first = std::min(n, capacity_ - tail);
  std::memcpy(data_.get() + tail, bytes, first);
  std::memcpy(data_.get(), bytes + first, n - first);
  len_ += n;
  return n;
}

size_t ByteQueue::Pop(char* out, size_t max) {
  size_t n = std::min(max, len_);
  if (n == 0) return 0;
  size_t first = std::min(n, capacity_ - head_);
  std::memcpy(out, data_.get() + head_, first);
  std::memcpy(out + first, data_.get(), n - first);
  Drop(n);
  return n;
}

std::pair<const char*, size_t> ByteQueue::Front() const {
  if (len_ == 0) return {nullptr, 0};
  return {data_.get() + head_, std::min(len_, capacity_ - head_)};
}

void ByteQueue::Drop(size_t n) {
  n = std::min(n, len_);
  head_ = Index(n);
  len_ -= n;
  if (len_ == 0) head_ = 0;  // the next fill is one piece again
}

int ByteQueue::FreeSpace(iovec pieces[2]) {
  // Nothing is queued here; len_ grows only in Commit, which may be told fewer bytes than the
  // pieces hold.
  size_t free = room();
  if (free == 0) return 0;
  size_t tail = Index(len_);
  size_t first = std::min(free, capacity_ - tail);
  pieces[0] = iovec{data_.get() + tail, first};
  if (first == free) return 1;
  pieces[1] = iovec{data_.get(), free - first};
  return 2;
}

void ByteQueue::Commit(size_t n) { len_ += std::min(n, room()); }

size_t ByteQueue::CountIn(size_t from, size_t n, char c) const {
  size_t count = 0;
  size_t start = Index(from);
  size_t first = std::min(n, capacity_ - start);
  auto scan = [&](const char* p, size_t len) {
    // Either piece may be empty, and without a buffer the pointer is null.
    if (len == 0) return;
    const char* end = p + len;
    while ((p = static_cast<const char*>(std::memchr(p, c, static_cast<size_t>(end - p)))) != nullptr) {
      ++count;
      ++p;
    }
  };
  scan(data_.get() + start, first);
  scan(data_.get(), n - first);
  return count;
}

size_t ByteQueue::CountInBack(size_t n, char c) const {
  // Clamped first, so that len_ - n cannot wrap below zero.
  n = std::min(n, len_);
  return CountIn(len_ - n, n, c);
}

size_t ByteQueue::CountInFront(size_t n, char c) const { return CountIn(0, std::min(n, len_), c); }

}  // namespace tolvane
