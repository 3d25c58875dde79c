/*
 * The KOVRA filter through HDF5's C library, with the plugin found on
 * HDF5_PLUGIN_PATH: round trips of chunks of several types, shapes and block
 * sizes; settings refused at creation; and every single-byte change and every
 * cut of a stored chunk, written back raw, failing the read with an error
 * that names KOVRA. Built with the sanitizers too, so the plugin's memory
 * handling is checked inside a real HDF5 process.
 *
 * Usage: h5kovra_filter_test SCRATCH_FILE.h5
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <hdf5.h>

#include "h5kovra.h"
#include "kovra32_frame.h"

static int failures = 0;

static void expect(int ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

/* ---- data ----------------------------------------------------------------- */

static uint32_t next_random(uint32_t *state)
{
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

/* Words from a small vocabulary: compresses like text. */
static void fill_text(uint8_t *data, size_t n, uint32_t seed)
{
    static const char *const words[] = {"chunk ", "dataset ", "the ", "of ", "filter ", "frame\n", "block ", "a "};
    size_t at = 0;
    while (at < n) {
        const char *word = words[next_random(&seed) % 8];
        for (size_t i = 0; word[i] != '\0' && at < n; ++i)
            data[at++] = (uint8_t)word[i];
    }
}

static void fill_random(uint8_t *data, size_t n, uint32_t seed)
{
    for (size_t i = 0; i < n; ++i)
        data[i] = (uint8_t)next_random(&seed);
}

/* ---- the error stack ------------------------------------------------------ */

typedef struct ErrorSearch {
    const char *text;
    int found;
} ErrorSearch;

static herr_t find_message(unsigned n, const H5E_error2_t *error, void *search)
{
    (void)n;
    ErrorSearch *s = search;
    if (error->desc != NULL && strncmp(error->desc, "KOVRA: ", 7) == 0 && strstr(error->desc, s->text) != NULL)
        s->found = 1;
    return 0;
}

/* Whether the error stack of the last failed call holds a KOVRA message
   containing the text. */
static int error_says(const char *text)
{
    ErrorSearch search = {text, 0};
    hid_t stack = H5Eget_current_stack();
    H5Ewalk2(stack, H5E_WALK_UPWARD, find_message, &search);
    H5Eclose_stack(stack);
    return search.found;
}

static int error_names_kovra(void)
{
    return error_says("");
}

/* ---- datasets ------------------------------------------------------------- */

static hid_t kovra_dcpl(int rank, const hsize_t *chunk, unsigned level, unsigned blockSize)
{
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, rank, chunk);
    unsigned values[2] = {level, blockSize};
    H5Pset_filter(dcpl, H5KOVRA_FILTER_ID, H5Z_FLAG_MANDATORY, 2, values);
    return dcpl;
}

typedef struct RoundTrip {
    const char *name;
    hid_t type; /* a native type */
    int rank;
    hsize_t dims[2];
    hsize_t chunk[2];
    unsigned blockSize;
    int random; /* incompressible content, else text-like */
} RoundTrip;

static void check_round_trip(hid_t file, const RoundTrip *c)
{
    size_t typeSize = H5Tget_size(c->type);
    size_t elements = c->dims[0] * (c->rank > 1 ? c->dims[1] : 1);
    size_t bytes = elements * typeSize;
    uint8_t *data = malloc(bytes);
    uint8_t *back = malloc(bytes);
    (c->random ? fill_random : fill_text)(data, bytes, 7);
    memset(back, 0, bytes);

    hid_t space = H5Screate_simple(c->rank, c->dims, NULL);
    hid_t dcpl = kovra_dcpl(c->rank, c->chunk, 0, c->blockSize);
    hid_t set = H5Dcreate2(file, c->name, c->type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    expect(set >= 0, c->name);
    if (set >= 0) {
        expect(H5Dwrite(set, c->type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0, "write");
        H5Dclose(set);
        set = H5Dopen2(file, c->name, H5P_DEFAULT);
        expect(H5Dread(set, c->type, H5S_ALL, H5S_ALL, H5P_DEFAULT, back) >= 0, "read");
        expect(memcmp(data, back, bytes) == 0, c->name);

        /* Stored as a frame, with the filter applied to every chunk. */
        uint32_t mask = 1;
        hsize_t origin[2] = {0, 0};
        hsize_t stored = 0;
        H5Dget_chunk_storage_size(set, origin, &stored);
        uint8_t *raw = malloc(stored);
        expect(H5Dread_chunk(set, H5P_DEFAULT, origin, &mask, raw) >= 0 && mask == 0, "first chunk filtered");
        expect(KovraFrameProbe(raw, stored) == 1, "first chunk is a frame");
        free(raw);
        H5Dclose(set);
    }
    H5Pclose(dcpl);
    H5Sclose(space);
    free(data);
    free(back);
}

static void check_round_trips(hid_t file)
{
    static const RoundTrip cases[] = {
        {"text_u8", 0, 1, {300000, 0}, {100000, 0}, 65536, 0},  /* chunks of two blocks, the last partial */
        {"random_f64", 1, 1, {10000, 0}, {4096, 0}, 0, 1},       /* stored raw, edge chunk padded */
        {"text_i32_2d", 2, 2, {100, 70}, {32, 32}, 0, 0},        /* partial edge chunks on both axes */
        {"one_element", 3, 1, {1, 0}, {1, 0}, 0, 0},
    };
    const hid_t types[] = {H5T_NATIVE_UINT8, H5T_NATIVE_DOUBLE, H5T_NATIVE_INT32, H5T_NATIVE_INT16};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        RoundTrip c = cases[i];
        c.type = types[(size_t)cases[i].type];
        check_round_trip(file, &c);
    }
}

/* Variable-length strings: chunks hold references to the strings, whose
   size on disk differs from the type's. HDF5 takes only optional filters
   for them (as h5py sets every filter not its own). */
static void check_variable_length_strings(hid_t file)
{
    enum { Count = 500 };
    const char *words[Count];
    char *back[Count];
    static const char *const vocabulary[] = {"alpha", "beta beta", "", "a longer string of text"};
    for (size_t i = 0; i < Count; ++i)
        words[i] = vocabulary[i % 4];
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    hsize_t dims[1] = {Count}, chunk[1] = {100};
    hid_t space = H5Screate_simple(1, dims, NULL);
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, chunk);
    H5Pset_filter(dcpl, H5KOVRA_FILTER_ID, H5Z_FLAG_OPTIONAL, 0, NULL);
    hid_t set = H5Dcreate2(file, "strings", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    expect(set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, words) >= 0, "write strings");
    H5Dclose(set);
    set = H5Dopen2(file, "strings", H5P_DEFAULT);
    int read = H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, back) >= 0;
    expect(read, "read strings");
    if (read) {
        int same = 1;
        for (size_t i = 0; i < Count; ++i)
            same &= strcmp(words[i], back[i]) == 0;
        expect(same, "the strings read back");
        uint32_t mask = 1;
        hsize_t origin[1] = {0};
        uint8_t raw[4096];
        hsize_t stored = 0;
        H5Dget_chunk_storage_size(set, origin, &stored);
        expect(stored <= sizeof raw && H5Dread_chunk(set, H5P_DEFAULT, origin, &mask, raw) >= 0 && mask == 0 &&
                   KovraFrameProbe(raw, stored) == 1,
               "the strings' chunks went through the filter");
        H5Dvlen_reclaim(type, space, H5P_DEFAULT, back);
    }
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
}

/* HDF5 records no chunk size for variable-length data (it calls no
   set_local for it), so such a chunk is bounded by the most its references
   may take: a sound frame of 256 MiB of zeros, 100 KB stored, once made
   every read of the chunk allocate and fill 256 MiB and then succeed. */
static size_t frame_of_zeros(uint8_t **frame, uint64_t size)
{
    KovraFrameEncodeParams params = KovraFrameDefaultEncodeParams();
    params.level = 1;
    params.frame.flags = KovraFrameContentSize | KovraFrameBlockChecksums;
    params.frame.contentSize = size;
    int32_t status = StatusOk;
    KovraFrameWriter *writer = KovraFrameWriterCreateLevel(&params, &status);
    size_t capacity = 1u << 20, used = 0;
    uint8_t *zeros = calloc(1u << 20, 1);
    *frame = malloc(capacity);
    for (uint64_t fed = 0; status == StatusOk;) {
        if (capacity - used < (1u << 16))
            *frame = realloc(*frame, capacity *= 2);
        size_t room = capacity - used;
        if (fed < size) {
            size_t taken = size - fed < (1u << 20) ? (size_t)(size - fed) : (1u << 20);
            status = KovraFrameWrite(writer, *frame + used, &room, zeros, &taken);
            fed += taken;
        } else {
            status = KovraFrameWriterEnd(writer, *frame + used, &room);
        }
        used += room;
        if (fed == size && status == StatusOk && room == 0 && KovraFrameWriterPending(writer) == 0)
            break;
    }
    KovraFrameWriterFree(writer);
    free(zeros);
    expect(status == StatusOk, "a frame of zeros");
    return used;
}

static void check_variable_length_claims(hid_t file)
{
    enum { Count = 100 };
    const char *words[Count];
    for (size_t i = 0; i < Count; ++i)
        words[i] = "word";
    hid_t type = H5Tcopy(H5T_C_S1);
    H5Tset_size(type, H5T_VARIABLE);
    hsize_t dims[1] = {Count};
    hid_t space = H5Screate_simple(1, dims, NULL);
    hid_t dcpl = H5Pcreate(H5P_DATASET_CREATE);
    H5Pset_chunk(dcpl, 1, dims);
    H5Pset_filter(dcpl, H5KOVRA_FILTER_ID, H5Z_FLAG_OPTIONAL, 0, NULL);
    hid_t set = H5Dcreate2(file, "claims", type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
    expect(set >= 0 && H5Dwrite(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, words) >= 0, "write strings");

    char *back[Count];
    uint8_t *frame = NULL;
    size_t frameLen = frame_of_zeros(&frame, (uint64_t)256 << 20);
    hsize_t origin[1] = {0};
    expect(H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, frameLen, frame) >= 0, "write the frame of zeros");
    expect(H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, back) < 0 && error_says("variable-length"),
           "a chunk of variable-length data that claims 256 MiB is refused");

    /* One just within the bound is still taken (and read as empty strings:
       it is sound, only not what the strings' chunk held). */
    free(frame);
    frameLen = frame_of_zeros(&frame, 1600);
    expect(H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, frameLen, frame) >= 0 &&
               H5Dread(set, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, back) >= 0,
           "a chunk of variable-length data of its references' size reads");
    H5Dvlen_reclaim(type, space, H5P_DEFAULT, back);
    free(frame);
    H5Dclose(set);
    H5Pclose(dcpl);
    H5Sclose(space);
    H5Tclose(type);
}

/* Settings the writer cannot honour fail the dataset's creation, by name. */
static void check_refused_settings(hid_t file)
{
    static const unsigned settings[][2] = {{10, 0}, {1000, 0}, {0, 1000}, {0, 32768}, {0, 1u << 27}};
    hsize_t dims[1] = {100};
    hid_t space = H5Screate_simple(1, dims, NULL);
    for (size_t i = 0; i < sizeof settings / sizeof settings[0]; ++i) {
        hid_t dcpl = kovra_dcpl(1, dims, settings[i][0], settings[i][1]);
        char name[32];
        snprintf(name, sizeof name, "refused_%zu", i);
        hid_t set = H5Dcreate2(file, name, H5T_NATIVE_UINT8, space, H5P_DEFAULT, dcpl, H5P_DEFAULT);
        expect(set < 0, name);
        expect(set >= 0 || error_names_kovra(), "the refusal names KOVRA");
        if (set >= 0)
            H5Dclose(set);
        H5Pclose(dcpl);
    }
    H5Sclose(space);
}

/* ---- damage --------------------------------------------------------------- */

static int read_fails_naming_kovra(hid_t set, uint8_t *out)
{
    return H5Dread(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, out) < 0 && error_names_kovra();
}

static void check_damaged_chunks(hid_t file)
{
    enum { Size = 3000 };
    hsize_t dims[1] = {Size};
    uint8_t data[Size], out[Size];
    fill_text(data, Size, 11);
    hid_t space = H5Screate_simple(1, dims, NULL);
    hid_t dcpl = kovra_dcpl(1, dims, 0, 0);
    /* No chunk cache, so every read takes the chunk from the file. */
    hid_t dapl = H5Pcreate(H5P_DATASET_ACCESS);
    H5Pset_chunk_cache(dapl, 0, 0, 1.0);
    hid_t set = H5Dcreate2(file, "damaged", H5T_NATIVE_UINT8, space, H5P_DEFAULT, dcpl, dapl);
    H5Dwrite(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, data);

    hsize_t origin[1] = {0};
    hsize_t stored = 0;
    uint32_t mask = 0;
    H5Dget_chunk_storage_size(set, origin, &stored);
    uint8_t *good = malloc(stored);
    uint8_t *bad = malloc(stored);
    H5Dread_chunk(set, H5P_DEFAULT, origin, &mask, good);
    expect(stored > 40 && stored < Size, "the chunk compresses");

    int missed = 0;
    for (size_t at = 0; at < stored; ++at) {
        memcpy(bad, good, stored);
        bad[at] ^= (uint8_t)(1u << (at % 8));
        H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, stored, bad);
        missed += !read_fails_naming_kovra(set, out);
    }
    for (size_t cut = 1; cut < stored; ++cut) {
        H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, cut, good);
        missed += !read_fails_naming_kovra(set, out);
    }
    expect(missed == 0, "every changed byte and every cut fails the read, naming KOVRA");
    if (missed != 0)
        fprintf(stderr, "  %d of %llu damaged chunks were read\n", missed, 2 * (unsigned long long)stored - 1);

    /* A sound frame of another size: the chunk size recorded at creation
       refuses it before anything is allocated for it. */
    uint8_t other[100];
    uint8_t frame[256];
    size_t frameLen = sizeof frame;
    KovraFrameParams params = {sizeof other, 0, KovraFrameContentSize | KovraFrameBlockChecksums};
    fill_text(other, sizeof other, 3);
    expect(KovraFrameCompress(frame, &frameLen, other, sizeof other, &params) == StatusOk, "frame of 100 bytes");
    H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, frameLen, frame);
    expect(H5Dread(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, out) < 0 &&
               error_says("it holds 100 bytes, the dataset's chunks 3000"),
           "a chunk of another size is refused");

    /* The intact chunk still reads after all that. */
    H5Dwrite_chunk(set, H5P_DEFAULT, 0, origin, stored, good);
    expect(H5Dread(set, H5T_NATIVE_UINT8, H5S_ALL, H5S_ALL, H5P_DEFAULT, out) >= 0 && memcmp(out, data, Size) == 0,
           "the intact chunk reads back");
    free(good);
    free(bad);
    H5Dclose(set);
    H5Pclose(dapl);
    H5Pclose(dcpl);
    H5Sclose(space);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s SCRATCH_FILE.h5\n", argv[0]);
        return 2;
    }
    H5Eset_auto2(H5E_DEFAULT, NULL, NULL);
    if (H5Zfilter_avail(H5KOVRA_FILTER_ID) <= 0) {
        fprintf(stderr, "FAILED: HDF5 does not find the KOVRA filter (HDF5_PLUGIN_PATH=%s)\n",
                getenv("HDF5_PLUGIN_PATH") ? getenv("HDF5_PLUGIN_PATH") : "");
        return 1;
    }
    hid_t file = H5Fcreate(argv[1], H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
    if (file < 0) {
        fprintf(stderr, "FAILED: cannot create %s\n", argv[1]);
        return 1;
    }
    check_round_trips(file);
    check_variable_length_strings(file);
    check_variable_length_claims(file);
    check_refused_settings(file);
    check_damaged_chunks(file);
    H5Fclose(file);
    H5close();
    remove(argv[1]);
    if (failures != 0)
        fprintf(stderr, "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
