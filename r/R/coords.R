# The units' coordinates: a two-column matrix or data frame, or an sf object of points, with
# the kind of their distances settled as the command line settles it.

# The names that say a column holds longitudes or latitudes, in lower case.
longitude_names <- c("lon", "long", "lng", "longitude")
latitude_names <- c("lat", "latitude")

named_as <- function(name) {
  if (is.null(name) || is.na(name)) return(NA_character_)
  lower <- tolower(name)
  if (lower %in% longitude_names) "longitude" else if (lower %in% latitude_names) "latitude"
  else NA_character_
}

is_sf <- function(given) inherits(given, c("sf", "sfc"))

# x and y of point geometries; an empty point gives a missing x and y. A geometry that is not a
# point is refused.
point_columns <- function(given) {
  if (!requireNamespace("sf", quietly = TRUE)) {
    refuse("coords: an sf object needs the package sf")
  }
  geometry <- sf::st_geometry(given)
  kinds <- as.character(sf::st_geometry_type(geometry, by_geometry = TRUE))
  other <- which(kinds != "POINT")[1L]
  if (!is.na(other)) {
    refuse(sprintf("%s: a %s, not a point", at_position("coords", other), kinds[other]))
  }
  xy <- matrix(NA_real_, length(geometry), 2L)
  full <- !sf::st_is_empty(geometry)
  if (any(full)) xy[full, ] <- sf::st_coordinates(geometry[full])[, 1:2, drop = FALSE]
  list(x = unit_column(xy[, 1L], "coords (the points' x)"),
       y = unit_column(xy[, 2L], "coords (the points' y)"),
       names = c(NA_character_, NA_character_), longlat = sf::st_is_longlat(geometry),
       crs = sf::st_crs(geometry))
}

column_label <- function(names, k) {
  if (is.null(names) || is.na(names[k]) || names[k] == "") sprintf("coords[, %d]", k)
  else sprintf("coords[, %s]", encodeString(names[k], quote = "'"))
}

# The coordinates given: their x and y columns (labelled for messages), their names, and for sf
# points whether their coordinate system is longitude and latitude (NA when it does not say).
coordinates_of <- function(coords) {
  if (is_sf(coords)) return(point_columns(coords))
  if (is.matrix(coords) || is.data.frame(coords)) {
    if (NCOL(coords) != 2L) {
      refuse(sprintf("coords: two columns are needed, not %d", NCOL(coords)))
    }
    names <- colnames(coords)
    return(list(x = unit_column(coords[, 1L, drop = TRUE], column_label(names, 1L)),
                y = unit_column(coords[, 2L, drop = TRUE], column_label(names, 2L)),
                names = if (is.null(names)) c(NA_character_, NA_character_) else names,
                longlat = NA, crs = NULL))
  }
  if (is.list(coords) && length(coords) == 2L) {
    return(coordinates_of(as.data.frame(coords, optional = TRUE)))
  }
  refuse(sprintf("coords: a two-column matrix or data frame, or sf points, is needed, not %s",
                 class(coords)[1L]))
}

# "columns 'lon' and 'lat' (x and y) are named as a longitude and a latitude", of the columns
# `which` (1 for x, 2 for y).
named_words <- function(names, which, named) {
  quoted <- paste(encodeString(names[which], quote = "'"), collapse = " and ")
  roles <- paste(c("x", "y")[which], collapse = " and ")
  kinds <- paste(paste("a", named[which]), collapse = " and ")
  if (length(which) == 1L) sprintf("column %s (%s) is named as %s", quoted, roles, kinds)
  else sprintf("columns %s (%s) are named as %s", quoted, roles, kinds)
}

# Whether the distances are great-circle ones: as great_circle says, else as sf's coordinate
# system says (longitude and latitude: great-circle); a plain matrix or data frame is planar
# unless told. Columns named as a longitude or a latitude are refused the wrong way round on the
# sphere, and said by a warning of class sacorr_geographic_names on the plane unless
# great_circle = FALSE says planar distances are meant.
great_circle_of <- function(great_circle, found) {
  longlat <- isTRUE(found$longlat)
  if (isTRUE(great_circle) && identical(found$longlat, FALSE)) {
    refuse(sprintf("coords: the points' coordinate system (%s) is not longitude and latitude; great_circle = TRUE takes longitudes and latitudes",
                   found$crs$input))
  }
  settled <- if (is.null(great_circle)) longlat else great_circle
  named <- vapply(found$names, named_as, character(1))
  if (settled) {
    wrong <- which(named == c("latitude", "longitude"))
    if (length(wrong)) {
      refuse(sprintf("coords: %s; great_circle = TRUE takes x as the longitude and y as the latitude: give the columns as longitude then latitude",
                     named_words(found$names, wrong, named)))
    }
  } else if (is.null(great_circle)) {
    shown <- which(!is.na(named))
    if (length(shown)) {
      warning(structure(
        class = c("sacorr_geographic_names", "warning", "condition"),
        list(message = sprintf("coords: %s, but the distances are planar; great_circle = TRUE gives great-circle distances in km, and great_circle = FALSE says planar ones are meant",
                               named_words(found$names, shown, named)), call = NULL)))
    }
  }
  settled
}
