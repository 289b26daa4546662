/* Commands of the GlobalPlatform test TAs gp_test_ta (and its second image
 * gp_test_ta2) and gp_basic_c_ta, shared with the tests that call them.
 * Valid C and C++. Every command checks its paramTypes
 * (TEE_ERROR_BAD_PARAMETERS otherwise).
 *
 * gp_test_ta:
 *   1 MEMORY         runs the memory checks inside the TA (malloc hints,
 *                    realloc, move, fill, compare); p0 value output a = 0,
 *                    or the number of the first check that failed
 *   2 ACCESS_RIGHTS  p0 memref inout (the parameter buffer): p1 value
 *                    output {rights check of p0 for read and write, of the
 *                    TA's stack}, p2 value output {of a string constant for
 *                    writing, of address 0 for reading}, p3 value output
 *                    {of a range past the top of the address space}
 *   3 SYSTEM_TIME    p0 value output {seconds, millis}
 *   4 REE_TIME       p0 value output {seconds, millis}
 *   5 GET_TA_TIME    p0 value output {result, 0}, p1 value output {seconds, millis}
 *   6 SET_TA_TIME    p0 value input {seconds, millis}; the result
 *   7 WAIT           p0 value input a = milliseconds; p1 value output
 *                    {result, milliseconds of system time that passed}
 *   8 WAIT_CANCELLED p0 value input {wait ms, cancel after ms}: a thread of
 *                    the TA requests the cancellation; p1 value output as WAIT
 *   9 APP_ID         p0 memref output: the 16 bytes of gpd.ta.appID
 *  10 DEVICE_ID      p0 memref output: the 16 bytes of gpd.tee.deviceID;
 *                    the property function's result
 *  11 PANIC          p0 value input a = the panic code; never returns
 *  12 TRANSIENT      the transient-object sequence inside the TA (allocate,
 *                    populate, attributes with a short buffer, restrict
 *                    usage, copy, reset); p0 value output a = 0 or the
 *                    number of the first step that failed
 *  13 GENERATE       p0 value input {object type, key size}, p1 value
 *                    output {result of TEE_GenerateKey, key size after}
 *                    (the maximum size is the key size asked for; ECDSA
 *                    and ECDH get the curve of that size, DH and DSA a
 *                    built-in group); allocation results are returned
 *  20 STORE          p0 memref input identifier, p1 memref input data:
 *                    creates (overwriting) a persistent data object
 *  21 LOAD           p0 memref input identifier, p1 memref output data
 *  22 REMOVE         p0 memref input identifier: opens with write-meta
 *                    access and deletes it
 *  23 COUNT          p0 value output a = how many objects an enumerator sees
 *  24 STORAGE        the persistent-object sequence inside the TA (create,
 *                    write, read, seek from each origin and beyond the end,
 *                    truncate, rename, enumerate, the open conflicts,
 *                    delete); p0 value output a = 0 or the failing step
 *  25 CONFLICT       p0 value input {data flags of a first handle, of a
 *                    second}, p1 value input a = 0: the second opens the
 *                    object, 1: it creates it (overwrite); p2 value output
 *                    {result of the first open, of the second}. The object
 *                    "gp-conflict" exists before and is deleted after.
 *  26 SEEK           p0 value input {offset (signed), whence}, p1 value
 *                    output {result, data position after}: on an object of
 *                    10 bytes whose position is 2 before the seek; whence
 *                    above 2 panics the TA
 *  27 DEVICE_INFO    p0 memref output: the unique id that the storage
 *                    library's qv_pf_info_get_deviceinfo reports; p1 value
 *                    output {its result, the id's length}
 *  28 INTRUDE        p0 memref input "<file>\0<directory>\0" (another TA's,
 *                    in secure storage), p1 memref output int32_t
 *                    [GP_INTRUDE_COUNT]: the storage server's answers
 *                    (gp_test_sst.h)
 *
 * gp_basic_c_ta (plain C):
 *   1 HELLO          p0 memref output: "hello from C" (with its NUL)
 *   2 SUM            p0 value input {a, b} -> p1 value output {a + b, TEE_MemCompare of two buffers}
 *   3 UUID           p0 memref output: the TA's own UUID through gpd.ta.appID
 */
#ifndef GP_TEST_CMDS_H
#define GP_TEST_CMDS_H

#define GP_CMD_MEMORY 1u
#define GP_CMD_ACCESS_RIGHTS 2u
#define GP_CMD_SYSTEM_TIME 3u
#define GP_CMD_REE_TIME 4u
#define GP_CMD_GET_TA_TIME 5u
#define GP_CMD_SET_TA_TIME 6u
#define GP_CMD_WAIT 7u
#define GP_CMD_WAIT_CANCELLED 8u
#define GP_CMD_APP_ID 9u
#define GP_CMD_DEVICE_ID 10u
#define GP_CMD_PANIC 11u
#define GP_CMD_TRANSIENT 12u
#define GP_CMD_GENERATE 13u
#define GP_CMD_STORE 20u
#define GP_CMD_LOAD 21u
#define GP_CMD_REMOVE 22u
#define GP_CMD_COUNT 23u
#define GP_CMD_STORAGE 24u
#define GP_CMD_CONFLICT 25u
#define GP_CMD_SEEK 26u
#define GP_CMD_DEVICE_INFO 27u
#define GP_CMD_INTRUDE 28u

#define GP_BASIC_CMD_HELLO 1u
#define GP_BASIC_CMD_SUM 2u
#define GP_BASIC_CMD_UUID 3u

#define GP_BASIC_HELLO "hello from C"

#endif /* GP_TEST_CMDS_H */
