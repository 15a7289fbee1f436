// The answer a host record's entry gives until start-up fills it: the zero value of its result (no frame, no
// picture, refused, nothing pending), whatever it is asked. One instance per signature, so a record left at its
// defaults compares equal entry by entry and start-up can name what it never filled.
#pragma once

template <typename R, typename... A> R host_unavailable(A...) { return R(); }
