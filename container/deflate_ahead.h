// DeflateAhead: the interface through which the one-call deflater finds an
// item's deflate stream made ahead of time on another thread, and through
// which the backup walk tells what is coming.
//
// The walk submits files it is about to store (Submit), in the order it will
// store them, and names each one when it comes to it (Claim). When the
// one-call deflater has collected the item's whole input it asks Take for a
// stream made from exactly those bytes: one made ahead is handed out only
// when its input has the same length and the same bytes, so the stream is
// the one deflating the collected bytes at ItemDeflater::kLevel gives
// (libdeflate is deterministic). Whatever is not handed out is dropped; a
// file that changed in between simply misses.
//
// Every call is made from the job thread; an implementation does its work
// on threads of its own, which never touch the job.
#ifndef KESTRUN_CONTAINER_DEFLATE_AHEAD_H_
#define KESTRUN_CONTAINER_DEFLATE_AHEAD_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

class DeflateAhead {
 public:
  virtual ~DeflateAhead() = default;

  // Whether a file listed with `listed_size` bytes of content is worth
  // deflating ahead at all.
  virtual bool Wants(uint64_t listed_size) const = 0;

  // Asks for the backup stream of the file at `path` (engine form), listed
  // with `listed_size` bytes of content that Wants, to be read and deflated
  // ahead. False when the look-ahead is full: nothing was taken, and the
  // caller may submit it again later.
  virtual bool Submit(std::u16string_view path, uint64_t listed_size) = 0;

  // The walk has come to the file at `path`, which it submitted: its stream
  // is the one Take hands out next. Everything submitted before it, and a
  // claimed file that was never taken, is dropped.
  virtual void Claim(std::u16string_view path) = 0;

  // Drops everything submitted or claimed (the walk left the folder).
  virtual void Clear() = 0;

  // The raw deflate stream of the claimed file, when it was made from the
  // `length` bytes at `input` exactly: true with `*out` and `*out_length`
  // valid until the next call. Waits for a stream still being made. False
  // (nothing claimed, not started yet, failed, or other bytes): the caller
  // deflates the input itself. The claim ends either way.
  virtual bool Take(const uint8_t* input, size_t length, const uint8_t** out,
                    size_t* out_length) = 0;
};

#endif  // KESTRUN_CONTAINER_DEFLATE_AHEAD_H_
