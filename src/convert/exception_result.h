// Turning the exception being handled into a result code and its message,
// so that no exception crosses the library's C boundary.
#ifndef KALVENOR_EXCEPTION_RESULT_H
#define KALVENOR_EXCEPTION_RESULT_H

// Call only inside a catch block. Out of memory gives 5 "Not enough memory";
// any other exception 3 "An unexpected error occurred while reading".
int exception_result(char *message, int size);

#endif
