# HTML::Mason's CGI handler as a CGI program: the component path is the
# request's PATH_INFO, the components are in mason/.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/lib";
# Params::Validate's compiled part is not in this Perl: its documented
# pure-Perl switch.
BEGIN { $ENV{PARAMS_VALIDATE_IMPLEMENTATION} = 'PP' }
use HTML::Mason::CGIHandler;

HTML::Mason::CGIHandler->new(comp_root => "$FindBin::Bin/mason", error_format => 'text')->handle_request;
