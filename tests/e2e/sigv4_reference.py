"""The reference for signed MQTT URLs: botocore's SigV4 query signer, given the
time the URL names instead of the clock.

- reference_signature(): what the signature of a URL (or of a request line and
  Host header, as a server receives them) must be, recomputed by botocore from
  what the URL says (X-Amz-Date, X-Amz-Credential, X-Amz-Expires and any other
  parameter) and the secret key, the session token left out of the signed
  query as IoT Core expects it.
- botocore_presigned_url(): botocore's own presigned URL for the same request,
  with the session token inside the signed query (what botocore does for other
  services): a URL that IoT Core does not take.

Needs botocore (Debian: python3-botocore, which python3-boto3 brings).
"""

import urllib.parse

from botocore.auth import SigV4QueryAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

UNSIGNED = ("X-Amz-Signature", "X-Amz-Security-Token")
AUTH_PARAMETERS = ("X-Amz-Algorithm", "X-Amz-Credential", "X-Amz-Date", "X-Amz-Expires", "X-Amz-SignedHeaders")


def split_url(url):
    """(host as in the URL, path, query parameters as an ordered list of pairs)."""
    parts = urllib.parse.urlsplit(url)
    return parts.netloc, parts.path, urllib.parse.parse_qsl(parts.query, keep_blank_values=True)


def _sign(host, path, other_parameters, access_key_id, secret_key, session_token, region, service, amz_date,
          expires):
    # botocore drops a default port from the host it signs; IoT URLs keep what
    # the URL says, so the host header is given as it stands.
    query = urllib.parse.urlencode(other_parameters, quote_via=urllib.parse.quote)
    request = AWSRequest("GET", "https://%s%s%s" % (host, path, "?" + query if query else ""),
                         headers={"host": host})
    auth = SigV4QueryAuth(Credentials(access_key_id, secret_key, session_token), service, region, expires=expires)
    request.context["timestamp"] = amz_date
    auth._modify_request_before_signing(request)
    canonical = auth.canonical_request(request)
    signature = auth.signature(auth.string_to_sign(request, canonical), request)
    return request.url + "&X-Amz-Signature=" + signature, signature


def reference_signature(host, path, parameters, secret_key):
    """The signature botocore makes for the URL's request (host, path and
    parameters as split_url() gives them) with `secret_key`, the session token
    not signed. Raises ValueError when the URL lacks what signing needs."""
    values = dict(parameters)
    if len(values) != len(parameters):
        raise ValueError("a parameter appears twice")
    missing = [name for name in AUTH_PARAMETERS if name not in values]
    if missing:
        raise ValueError("missing " + ", ".join(missing))
    if values["X-Amz-Algorithm"] != "AWS4-HMAC-SHA256" or values["X-Amz-SignedHeaders"] != "host":
        raise ValueError("not AWS4-HMAC-SHA256 over the host header alone")
    key_id, date, region, service, terminator = (values["X-Amz-Credential"].split("/") + [""] * 5)[:5]
    if terminator != "aws4_request" or date != values["X-Amz-Date"][:8]:
        raise ValueError("a credential scope that does not fit")
    others = [(name, value) for name, value in parameters if name not in UNSIGNED + AUTH_PARAMETERS]
    return _sign(host, path, others, key_id, secret_key, None, region, service, values["X-Amz-Date"],
                 int(values["X-Amz-Expires"]))[1]


def botocore_presigned_url(host, access_key_id, secret_key, session_token, region, amz_date,
                           service="iotdevicegateway", expires=86400):
    """botocore's presigned wss URL of GET /mqtt, the token signed with the rest."""
    url = _sign(host, "/mqtt", [], access_key_id, secret_key, session_token, region, service, amz_date,
                expires)[0]
    return "wss://" + url[len("https://"):]
