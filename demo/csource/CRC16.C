{KELP=CSOURCE.KLP,KELP DEMO,Table driven CRC-16 in C,CRC,CHECKSUM,TABLE}
#include <stdio.h>

static unsigned short crc_table[256];

/* Builds the table of the reflected CRC-16 with polynomial 0xA001. */
static void make_crc_table(void)
{
    unsigned i, bit;
    for (i = 0; i < 256; i++) {
        unsigned short c = (unsigned short)i;
        for (bit = 0; bit < 8; bit++)
            c = (c & 1) ? (unsigned short)((c >> 1) ^ 0xA001) : (unsigned short)(c >> 1);
        crc_table[i] = c;
    }
}

unsigned short crc16(unsigned short crc, const unsigned char *p, unsigned long n)
{
    while (n--)
        crc = (unsigned short)((crc >> 8) ^ crc_table[(crc ^ *p++) & 0xFF]);
    return crc;
}

int main(int argc, char **argv)
{
    FILE *f;
    unsigned char buf[4096];
    size_t got;
    unsigned short crc = 0;

    if (argc < 2) {
        fprintf(stderr, "usage: crc16 file\n");
        return 1;
    }
    f = fopen(argv[1], "rb");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    make_crc_table();
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        crc = crc16(crc, buf, got);
    fclose(f);
    printf("%04X\n", crc);
    return 0;
}
