// A fixed-size ring of bytes: the input and output queues of a serial port.
// Bytes go in and out in at most two memcpy pieces (the ring's end and its
// start), and the free space can be handed to readv(2) the same way, so that
// the kernel fills the queue directly.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <utility>

namespace tolvane {

class ByteQueue {
 public:
  ByteQueue() = default;
  ByteQueue(const ByteQueue&) = delete;
  ByteQueue& operator=(const ByteQueue&) = delete;
  ByteQueue(ByteQueue&&) = default;
  ByteQueue& operator=(ByteQueue&&) = default;

  // Empties the queue and gives it room for capacity bytes; throws
  // std::bad_alloc like new.
  void Reset(size_t capacity);
  // Empties the queue and frees its memory.
  void Release();

  size_t capacity() const { return capacity_; }
  size_t size() const { return len_; }
  size_t room() const { return capacity_ - len_; }
  bool empty() const { return len_ == 0; }
  bool full() const { return capacity_ > 0 && len_ == capacity_; }
  void Clear() { head_ = len_ = 0; }

  // Appends what fits of bytes; returns the count appended.
  size_t Push(const char* bytes, size_t n);
  // Takes up to max bytes from the front into out; returns the count taken.
  size_t Pop(char* out, size_t max);
  // The longest run of queued bytes from the front that lies in one piece.
  std::pair<const char*, size_t> Front() const;
  // Drops n (at most size()) bytes from the front.
  void Drop(size_t n);

  // The free space as at most two pieces, in order, for readv(2); returns
  // how many pieces were filled in (0 when full).
  int FreeSpace(iovec pieces[2]);
  // Counts n bytes just written into the free space as queued.
  void Commit(size_t n);
  // Counts the bytes equal to c among the last n queued (n at most size()).
  size_t CountInBack(size_t n, char c) const;
  // Counts the bytes equal to c among the first n queued (n at most size()).
  size_t CountInFront(size_t n, char c) const;

 private:
  // Byte i (0 = front) lies at data_[Index(i)].
  size_t Index(size_t i) const {
    size_t at = head_ + i;
    return at >= capacity_ ? at - capacity_ : at;
  }
  size_t CountIn(size_t from, size_t n, char c) const;

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t head_ = 0;
  size_t len_ = 0;
};

}  // namespace tolvane
