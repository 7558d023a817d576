/* Preloaded into kalvenor by bench/fsync_cost.sh: fsync and fdatasync do
 * nothing, so that the same command can be timed with and without them. */
int fsync(int fd) {
    (void)fd;
    return 0;
}

int fdatasync(int fd) {
    (void)fd;
    return 0;
}
