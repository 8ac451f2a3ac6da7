/* itdbwrite: writes an iTunesDB with libgpod, an iPod library that iPod
 * managers use, so the title reader is checked against databases that a
 * writer of our own did not make.
 *
 *   itdbwrite OUT TITLE LOCATION [TITLE LOCATION ...]
 *
 * Each pair is a track: its title ("" for none) and its location in the
 * iPod's own form (":iPod_Control:Music:F07:KXRT.mp3"). Every track gets an
 * album and an artist, so the album list has entries, and all of them are
 * in the master playlist. */

#include <gpod/itdb.h>
#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc < 2 || argc % 2 != 0) {
        fprintf(stderr, "usage: itdbwrite OUT TITLE LOCATION [TITLE LOCATION ...]\n");
        return 2;
    }
    Itdb_iTunesDB *db = itdb_new();
    Itdb_Playlist *master = itdb_playlist_new("iPod", FALSE);
    itdb_playlist_set_mpl(master);
    itdb_playlist_add(db, master, -1);
    for (int i = 2; i + 1 < argc; i += 2) {
        Itdb_Track *track = itdb_track_new();
        track->title = argv[i][0] ? g_strdup(argv[i]) : NULL;
        track->ipod_path = g_strdup(argv[i + 1]);
        track->album = g_strdup("Album");
        track->artist = g_strdup("Artist");
        track->filetype = g_strdup("MPEG audio file");
        track->tracklen = 180000;
        itdb_track_add(db, track, -1);
        itdb_playlist_add_track(master, track, -1);
    }
    GError *error = NULL;
    const gboolean written = itdb_write_file(db, argv[1], &error);
    if (!written)
        fprintf(stderr, "itdbwrite: %s\n", error ? error->message : "the database could not be written");
    if (error)
        g_error_free(error);
    itdb_free(db);
    return written ? 0 : 1;
}
