#!/usr/bin/perl
# The leaves of every message named on the command line as Perl's MIME-tools reads them, one
# line each: the message file, the leaf's type, and for a leaf with a file name the name in
# UTF-8 as hexadecimal and the SHA-256 of the decoded body, separated by tabs.
use strict;
use warnings;
use Digest::SHA qw(sha256_hex);
use Encode qw(encode);
use MIME::Parser;

my $parser = MIME::Parser->new;
$parser->output_to_core(1);
$parser->decode_headers(0);
for my $path (@ARGV) {
    my $entity = $parser->parse_open($path) or die "$path: cannot parse\n";
    for my $part ($entity->parts_DFS) {
        next if $part->parts;
        next if $part->mime_type =~ m{^multipart/};
        my $name = $part->head->recommended_filename;
        if (defined $name) {
            my $body = $part->bodyhandle->as_string;
            print join("\t", $path, $part->mime_type, unpack("H*", encode("UTF-8", $name)),
                       sha256_hex($body)), "\n";
        } else {
            print join("\t", $path, $part->mime_type), "\n";
        }
    }
}
