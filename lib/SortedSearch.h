#pragma once
// Binary search over the half-open index range [lo, hi) of a sorted
// sequence, shared by the sorted operations of the arrays and the I/O
// object's send queue. The caller reads the elements; the search only picks
// the indices to probe.
//
// before(i): the key belongs in front of element i. It must be false for
// every element in front of the key's place and true for every one behind
// it; the search returns that place (the first index whose element the key
// goes in front of, or hi).
//
// Pure: safe from any thread that may read the sequence.

// The search, ended at the first probed element that equal(i) accepts: its
// index with *found true; otherwise the place, *found false.
template <class Equal, class Before>
int SortedFindOrPosition(int lo, int hi, Equal equal, Before before, bool* found) {
  while (hi > lo) {
    const int mid = lo + (hi - lo) / 2;
    if (equal(mid)) {
      *found = true;
      return mid;
    }
    if (before(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  *found = false;
  return lo;
}

// The place of the key.
template <class Before>
int SortedPosition(int lo, int hi, Before before) {
  bool found = false;
  return SortedFindOrPosition(
      lo, hi, [](int) { return false; }, before, &found);
}
