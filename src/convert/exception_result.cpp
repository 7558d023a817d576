/*
 * Rethrows the exception being handled so that its type picks the code; with none in flight, throw
 * ends the process.
 */
#include "convert/exception_result.h"

#include <new>

#include "core/message.h"

int exception_result(char *message, int size) {
    try {
        throw;
    } catch (const std::bad_alloc &) {
        msg_out_of_memory(message, size);
        return 5;
    } catch (...) {
        msg_put(message, size, "An unexpected error occurred while reading",
                "読み込み中に予期しないエラーが発生しました");
        return 3;
    }
}
